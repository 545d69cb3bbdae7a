// The JSON form of WebDevice the pages send and receive: an object whose keys are the field names,
// "HttpPort" a number, "AdminPassword" a string (the placeholder or nothing towards the pages; a
// new secret is encrypted on arrival).
//
// Decoding is strict: a key of the wrong JSON type fails, and "HttpPort" must be a whole number
// from 0 to 65535 written without a fraction or exponent, so no page value ever wraps into another
// port. Keys missing from the object keep their empty values; unknown keys are ignored.
// Plain functions; any thread.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "vdm/devices/device.h"
#include "vdm/devices/error.h"

namespace vdm::devices {

// The highest TCP port.
inline constexpr std::uint32_t kMaxHttpPort = 65535;

std::expected<WebDevice, DeviceError> WebDeviceFromJson(std::string_view json);
std::string WebDeviceToJson(const WebDevice& device);
// A JSON array of web devices, for the device list.
std::string WebDevicesToJson(const std::vector<WebDevice>& devices);

}  // namespace vdm::devices
