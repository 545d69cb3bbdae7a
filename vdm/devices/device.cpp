/*
 * Converts a device between its registry form and its page form, and builds its log line. The
 * positional initializers depend on the field order of both structs, so a reordered field must
 * move here too.
 */
#include "vdm/devices/device.h"

namespace vdm::devices {

WebDevice ToWebDevice(const Device& device) {
    return WebDevice{device.UUID, device.Name, crypto::WebPasswordEncryptedHidden(device.AdminPassword), device.Groups,
                     device.HttpPort};
}

Device ToDevice(const WebDevice& device) {
    return Device{device.UUID, device.Name, static_cast<crypto::PasswordEncrypted>(device.AdminPassword),
                  device.Groups, device.HttpPort};
}

std::string DescribeWithoutSecret(const Device& device) {
    return "{" + device.UUID + " " + device.Name + " " + device.Groups + " " + std::to_string(device.HttpPort) + "}";
}

}  // namespace vdm::devices
