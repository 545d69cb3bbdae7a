// The device commands' steps over the platform's device calls, and a driver package to run them
// on: shared by the device tests and the probe they run as other users or in parallel.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/core/guid.h"
#include "platform/core/system_error.h"

namespace vdm::test {

inline constexpr const char* kHardwareId = "Root\\VirtualAudioQuorvane";
inline constexpr platform::Guid kMediaClass{
    0x4d36e96c, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};
inline constexpr platform::Guid kControlClass{
    0x93418DE0, 0x1974, 0x4DB0, {0x82, 0x3F, 0x6F, 0x2E, 0x6E, 0xE6, 0xB0, 0x73}};

// An INF for the hardware id, class MEDIA, that registers the control interface; `driverVer` as
// DriverVer takes it, `files` listed in [SourceDisksFiles].
std::string PackageInf(const std::string& driverVer, const std::vector<std::string>& files = {});

// Creation as the device commands do it: a set of the INF's class, one generated element, the
// hardware id, registered, installed. The instance id, or the failing step's code.
platform::SystemResult<std::string> CreateNode(const std::filesystem::path& inf);

// Removal of the present node `instanceId` as the device commands do it; its install flags after.
platform::SystemResult<std::uint32_t> RemoveNode(const std::string& instanceId);

// The code of a failed call, 0 (success) otherwise: one value to compare.
template <typename Result>
auto CodeOf(const Result& result) {
    return result ? decltype(result.error()){} : result.error();
}

// Instance ids of the present nodes with the control interface, in the set's order.
std::vector<std::string> PresentNodes();

}  // namespace vdm::test
