#include "tests/platform/registry/registry_fixture.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <system_error>

#include "platform/core/environment.h"
#include "platform/core/random.h"
#include "platform/core/system_error.h"

namespace vdm::test {

using namespace platform;

std::string UniqueName() {
    std::array<std::uint8_t, 8> bytes{};
    if (!FillRandom(bytes)) throw std::runtime_error("no random bytes");
    std::string name;
    for (const std::uint8_t byte : bytes) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", byte);
        name += hex;
    }
    return name;
}

void RegistryTest::SetUp() {
#ifndef _WIN32
    root_ = std::filesystem::temp_directory_path() / ("vdm-registry-" + UniqueName());
    std::filesystem::create_directories(root_);
    // Other users must reach into it (the tests of access rights run as one).
    std::filesystem::permissions(root_, std::filesystem::perms(0755));
    ASSERT_TRUE(SetEnv("VDM_SYSROOT", root_.string()));
#endif
    keyPath_ = "Software\\VdmTests\\" + UniqueName();
    ASSERT_EQ(RegistryKey::Root(RegistryHive::currentUser).Create(keyPath_, kKeyAllAccess, key_), kErrorSuccess);
}

void RegistryTest::TearDown() {
    key_.Close();
    if (!keyPath_.empty()) {
        const RegistryKey root = RegistryKey::Root(RegistryHive::currentUser);
        root.DeleteTree(keyPath_);
        root.DeleteSubKey("Software\\VdmTests");  // fails while other runs use it: fine
    }
#ifndef _WIN32
    UnsetEnv("VDM_SYSROOT");
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
#endif
}

std::vector<std::byte> Utf16Bytes(std::u16string_view text, bool terminated) {
    std::vector<std::byte> bytes;
    for (const char16_t unit : text) {
        bytes.push_back(static_cast<std::byte>(unit & 0xFF));
        bytes.push_back(static_cast<std::byte>(unit >> 8));
    }
    if (terminated) bytes.insert(bytes.end(), 2, std::byte{0});
    return bytes;
}

std::vector<std::byte> Bytes(std::string_view raw) {
    std::vector<std::byte> bytes;
    for (const char character : raw) bytes.push_back(static_cast<std::byte>(character));
    return bytes;
}

std::vector<std::byte> DwordBytes(std::uint32_t value) {
    std::vector<std::byte> bytes;
    for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<std::byte>((value >> shift) & 0xFF));
    return bytes;
}

std::vector<std::byte> QwordBytes(std::uint64_t value) {
    std::vector<std::byte> bytes;
    for (int shift = 0; shift < 64; shift += 8) bytes.push_back(static_cast<std::byte>((value >> shift) & 0xFF));
    return bytes;
}

std::vector<std::byte> QueryAll(const RegistryKey& key, std::string_view name, std::uint32_t& type,
                                RegistryStatus& status) {
    std::uint32_t size = 0;
    status = key.QueryValue(name, &type, nullptr, &size);
    if (status != kErrorSuccess) return {};
    std::vector<std::byte> data(size + 1);
    status = key.QueryValue(name, &type, data.data(), &size);
    data.resize(size);
    return data;
}

std::vector<std::string> SubKeyNames(const RegistryKey& key) {
    std::vector<std::string> names;
    std::string name;
    for (std::uint32_t index = 0; key.EnumKey(index, 300, name) == kErrorSuccess; ++index) names.push_back(name);
    return names;
}

std::vector<std::string> ValueNames(const RegistryKey& key) {
    std::vector<std::string> names;
    std::string name;
    for (std::uint32_t index = 0;
         key.EnumValue(index, static_cast<std::uint32_t>(kMaxValueNameLength + 1), name, nullptr, nullptr, nullptr) ==
         kErrorSuccess;
         ++index) {
        names.push_back(name);
    }
    return names;
}

}  // namespace vdm::test
