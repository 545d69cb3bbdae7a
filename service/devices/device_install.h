// The device tree operations of the tool's driver and device commands: installing the driver
// package, creating one virtual device node, removing one node or all of them. Each reports
// whether a restart is needed before the change takes full effect; without somewhere to report it
// the operation asks the user itself.
#pragma once

#include <optional>
#include <string>

namespace vdm::service {

inline constexpr const char* kDriverInfFileName = "VirtualAudioQuorvane.inf";
inline constexpr const char* kDriverHardwareId = "Root\\VirtualAudioQuorvane";
inline constexpr const char* kDriverInterfaceClass = "{93418DE0-1974-4DB0-823F-6F2E6EE6B073}";

// Installs the package of the INF file in the current directory (or, when it has none, the one
// beside the program) and moves the present devices of the hardware id to it. True also when the installed driver is already the same or newer.
bool InstallDriver(bool* rebootNeeded);

// Creates and installs one root-enumerated node; its device instance id, or empty on failure.
std::string CreateVirtualDevice(bool* rebootNeeded);

// Removes the present node whose instance id equals `instanceId` (ignoring case), or every present
// node of the interface class when it is empty. `removedInstanceId`, when given, receives the id
// of the node removed for `instanceId` as the device tree writes it.
bool RemoveVirtualDevices(const std::optional<std::string>& instanceId, bool* rebootNeeded,
                          std::string* removedInstanceId = nullptr);

}  // namespace vdm::service
