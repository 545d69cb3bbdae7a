// Calendar fields of an instant in the system's local time zone (localtime_r, localtime_s).
#pragma once

#include <chrono>
#include <ctime>

namespace vdm::platform {

// The whole second that holds `time` (the fraction is the caller's, counted from it), in local
// time. All fields zero when the system cannot convert the instant.
std::tm LocalTime(std::chrono::system_clock::time_point time) noexcept;

}  // namespace vdm::platform
