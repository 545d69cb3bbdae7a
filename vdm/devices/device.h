// The manager's records of one virtual device: `Device` as the registry holds it (the key
// SOFTWARE\TOLVIX\<product>.drv\instances\<UUID>), and `WebDevice`, the form exchanged with the
// pages, whose secret only says whether it is set. Plain values; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>
#include <type_traits>

#include "tools/crypto/password_encrypted.h"
#include "tools/crypto/web_password_encrypted_hidden.h"
#include "tools/winregistry/record.h"

namespace vdm::devices {

struct Device {
    std::string UUID;  // the device key name; the key itself, never a value
    std::string Name;
    crypto::PasswordEncrypted AdminPassword;
    std::string Groups;
    std::uint32_t HttpPort = 0;

    friend bool operator==(const Device&, const Device&) = default;
};

struct WebDevice {
    std::string UUID;
    std::string Name;
    crypto::WebPasswordEncryptedHidden AdminPassword;
    std::string Groups;
    std::uint32_t HttpPort = 0;

    friend bool operator==(const WebDevice&, const WebDevice&) = default;
};

constexpr auto RegistryFields(std::type_identity<Device>) {
    using namespace vdm::winregistry;
    return std::tuple(Field("UUID", &Device::UUID, "-"), Field("Name", &Device::Name),
                      Field("AdminPassword", &Device::AdminPassword), Field("Groups", &Device::Groups),
                      Field("HttpPort", &Device::HttpPort));
}

constexpr auto RegistryFields(std::type_identity<WebDevice>) {
    using namespace vdm::winregistry;
    return std::tuple(Field("UUID", &WebDevice::UUID, "-"), Field("Name", &WebDevice::Name),
                      Field("AdminPassword", &WebDevice::AdminPassword), Field("Groups", &WebDevice::Groups),
                      Field("HttpPort", &WebDevice::HttpPort));
}

// Field by field, the secret's stored text unchanged both ways.
WebDevice ToWebDevice(const Device& device);
Device ToDevice(const WebDevice& device);

// The record for log lines, without its secret: "{<UUID> <Name> <Groups> <HttpPort>}".
std::string DescribeWithoutSecret(const Device& device);

}  // namespace vdm::devices
