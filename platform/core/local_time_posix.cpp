#include "platform/core/local_time.h"

namespace vdm::platform {

std::tm LocalTime(std::chrono::system_clock::time_point time) noexcept {
    // Floor, not the truncation of to_time_t: an instant before 1970 belongs to the earlier second.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(time).time_since_epoch().count();
    const auto whole = static_cast<std::time_t>(seconds);
    std::tm local{};
    if (localtime_r(&whole, &local) == nullptr) return std::tm{};
    return local;
}

}  // namespace vdm::platform
