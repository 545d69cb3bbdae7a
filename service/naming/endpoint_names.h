// The audio endpoints of a virtual device and their description property.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/guid.h"

namespace vdm::service {

inline constexpr platform::Guid kVirtualDeviceInterfaceClass{
    0x93418DE0, 0x1974, 0x4DB0, {0x82, 0x3F, 0x6F, 0x2E, 0x6E, 0xE6, 0xB0, 0x73}};

// A property key: format id and property id.
struct PropertyKey {
    platform::Guid formatId;
    std::uint32_t propertyId;
};
// The endpoint's device description (PKEY_Device_DeviceDesc).
inline constexpr PropertyKey kEndpointDescriptionProperty{
    {0xA45C254E, 0xDF1C, 0x4EFD, {0x80, 0x20, 0x67, 0xD1, 0x46, 0xA8, 0x50, 0xE0}}, 2};

// The endpoint ids among the children of the device behind `interfacePath`; empty when there are
// none or they can not be read (failures are logged).
std::vector<std::string> GetDeviceChildren(const std::string& interfacePath, const platform::Guid& interfaceClass);

// Sets `property` of the active endpoint whose id equals `endpointId` exactly; false when there is
// none or the system refused.
bool SetEndpointProperty(const std::string& endpointId, const PropertyKey& property, std::string_view text);

}  // namespace vdm::service
