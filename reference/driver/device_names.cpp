/*
 * Derives a device's names and paths from its node's instance id by building strings and paths
 * alone; no function here looks the node up. DeviceKeyName is the shared step: it turns the id
 * into one path component, which EndpointFolder uses directly and InterfaceFolder gets through
 * SymbolicLink.
 */
#include "reference/driver/device_names.h"

#include <algorithm>

#include "platform/devices/standin/wire_protocol.h"
#include "platform/core/system_root.h"

namespace vdm::vaudiod {

platform::Guid InterfaceClass() {
    return platform::Guid{0x93418DE0, 0x1974, 0x4DB0, {0x82, 0x3F, 0x6F, 0x2E, 0x6E, 0xE6, 0xB0, 0x73}};
}

std::string DeviceKeyName(std::string_view instanceId) {
    std::string name(instanceId);
    std::replace(name.begin(), name.end(), '\\', '#');
    return name;
}

std::string SymbolicLink(std::string_view instanceId) {
    return "\\\\?\\" + DeviceKeyName(instanceId) + "#" + platform::ToString(InterfaceClass());
}

std::filesystem::path InterfaceFolder(std::string_view instanceId) {
    // The link's own backslashes are ordinary characters in a POSIX file name, so the whole link
    // names one folder.
    return platform::stand_in::InterfaceClassFolder(InterfaceClass()) / SymbolicLink(instanceId);
}

std::filesystem::path RunFolder() { return platform::SystemRoot() / "run" / "vdm"; }

std::filesystem::path DaemonLockFile() { return RunFolder() / "vaudiod.lock"; }

std::filesystem::path EndpointsFolder() { return RunFolder() / "endpoints"; }

std::filesystem::path EndpointFolder(std::string_view instanceId) {
    return EndpointsFolder() / DeviceKeyName(instanceId);
}

}  // namespace vdm::vaudiod
