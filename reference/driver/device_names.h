// The names and places of a device, all derived from its node's instance id (e.g. ROOT\MEDIA\0000).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/core/guid.h"

namespace vdm::vaudiod {

// The hardware id the driver serves, compared without regard to case.
inline constexpr std::string_view kHardwareId = "Root\\VirtualAudioQuorvane";
// The class of the interface each running device publishes.
platform::Guid InterfaceClass();

// "ROOT#MEDIA#0000": a "#" for every backslash.
std::string DeviceKeyName(std::string_view instanceId);
// "\\?\ROOT#MEDIA#0000#{93418DE0-1974-4DB0-823F-6F2E6EE6B073}".
std::string SymbolicLink(std::string_view instanceId);
// <root>/run/vdm/interfaces/<class>/<symbolic link>.
std::filesystem::path InterfaceFolder(std::string_view instanceId);

// <root>/run/vdm: the daemon's lock, request socket, interfaces and endpoints.
std::filesystem::path RunFolder();
std::filesystem::path DaemonLockFile();
// <root>/run/vdm/endpoints and its folder for one device.
std::filesystem::path EndpointsFolder();
std::filesystem::path EndpointFolder(std::string_view instanceId);

}  // namespace vdm::vaudiod
