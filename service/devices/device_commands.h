// The tool's driver and device commands (-D, -a, -r): the device tree operation, then the
// configuration bookkeeping, then the exit code (0, 1, or 2 when a restart is needed, after asking
// the user unless -b came first).
#pragma once

#include <string_view>

#include "service/commands.h"

namespace vdm::service {

int InstallDriverCommand(const DeviceCommandOptions& options);
int AddDeviceCommand(const DeviceCommandOptions& options);
// `deviceIdOrAll`: exactly "all" for every device, otherwise a device key name or instance id.
int RemoveDeviceCommand(std::string_view deviceIdOrAll, const DeviceCommandOptions& options);

}  // namespace vdm::service
