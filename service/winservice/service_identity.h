// Who the service is to the service control manager: its names, how it is started, and what is
// done when its process fails.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "platform/services/service_control.h"

namespace vdm::service {

inline constexpr std::string_view kServiceName = "TOLVIX QUORVANE.CL drv";
inline constexpr std::string_view kServiceDisplayName = "TOLVIX QUORVANE.CL Virtual Driver Processing";
inline constexpr std::string_view kServiceDescription = kServiceDisplayName;

// Appended to the quoted path of the executable in the registered command line.
inline constexpr std::string_view kServiceOption = "--service";

// Failure actions: three restarts, 100 ms after each failure; the count starts again after a day
// without failures.
inline constexpr std::uint32_t kFailureResetPeriodSeconds = 86400;
inline constexpr std::string_view kFailureRebootMessage = "Failure, You MUST reboot your PC";
inline constexpr std::array<platform::ServiceAction, 3> kFailureActions{{
    {platform::kScActionRestart, 100},
    {platform::kScActionRestart, 100},
    {platform::kScActionRestart, 100},
}};

}  // namespace vdm::service
