#include "tests/service/config/config_store_fixture.h"

#include <array>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "platform/core/environment.h"
#include "platform/core/random.h"
#include "platform/core/system_error.h"
#include "platform/core/system_root.h"

namespace vdm::test {

using namespace platform;

namespace {

std::string RandomName() {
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

}  // namespace

std::vector<std::byte> Utf16Data(std::u16string_view text, bool terminated) {
    std::vector<std::byte> bytes;
    for (const char16_t unit : text) {
        bytes.push_back(static_cast<std::byte>(unit & 0xFF));
        bytes.push_back(static_cast<std::byte>(unit >> 8));
    }
    if (terminated) bytes.insert(bytes.end(), 2, std::byte{0});
    return bytes;
}

std::vector<std::byte> RawData(std::string_view bytes) {
    std::vector<std::byte> data;
    for (const char byte : bytes) data.push_back(static_cast<std::byte>(byte));
    return data;
}

std::vector<std::byte> DwordData(std::uint32_t value) {
    std::vector<std::byte> data;
    for (int shift = 0; shift < 32; shift += 8) data.push_back(static_cast<std::byte>((value >> shift) & 0xFF));
    return data;
}

StoredValue Text(std::string name, std::u16string_view text, bool terminated) {
    return {std::move(name), kRegSz, Utf16Data(text, terminated)};
}

StoredValue Dword(std::string name, std::uint32_t value) { return {std::move(name), kRegDword, DwordData(value)}; }

std::optional<StoredValue> ReadStored(const RegistryKey& key, std::string_view name) {
    StoredValue value{std::string(name), kRegNone, {}};
    std::uint32_t size = 0;
    RegistryStatus status = key.QueryValue(name, &value.type, nullptr, &size);
    if (status == kErrorFileNotFound) return std::nullopt;
    EXPECT_EQ(status, kErrorSuccess) << name;
    value.data.resize(size + 2);
    status = key.QueryValue(name, &value.type, value.data.data(), &size);
    EXPECT_EQ(status, kErrorSuccess) << name;
    value.data.resize(size);
    return value;
}

std::vector<std::string> SubKeysOf(const RegistryKey& key) {
    std::vector<std::string> names;
    std::string name;
    for (std::uint32_t index = 0; key.EnumKey(index, 300, name) == kErrorSuccess; ++index) names.push_back(name);
    return names;
}

std::vector<std::string> ValuesOf(const RegistryKey& key) {
    std::vector<std::string> names;
    std::string name;
    for (std::uint32_t index = 0; key.EnumValue(index, 300, name, nullptr, nullptr, nullptr) == kErrorSuccess;
         ++index) {
        names.push_back(name);
    }
    return names;
}

void ConfigStoreTest::SetUp() {
#ifndef _WIN32
    root_.emplace();
    ASSERT_TRUE(SetEnv("VDM_SYSROOT", root_->Path().string()));
    // The common application data folder exists on every installed system.
    std::filesystem::create_directories(CommonAppDataFolder());
#endif
    ClearProductPlaces();
    RegistryKey probe;
    const RegistryStatus status = Machine().Create(kMakerPath, kKeyAllAccess, probe);
    if (status == kErrorAccessDenied) GTEST_SKIP() << "HKEY_LOCAL_MACHINE is not writable for this user";
    ASSERT_EQ(status, kErrorSuccess);
    probe.Close();
    ASSERT_EQ(Machine().DeleteSubKey(kMakerPath), kErrorSuccess);

    testKeyPath_ = "Software\\VdmTests\\" + RandomName();
    const RegistryKey user = RegistryKey::Root(RegistryHive::currentUser);
    ASSERT_EQ(user.Create(testKeyPath_, kKeyAllAccess, testKey_), kErrorSuccess);
}

void ConfigStoreTest::TearDown() {
    testKey_.Close();
    if (!testKeyPath_.empty()) {
        const RegistryKey user = RegistryKey::Root(RegistryHive::currentUser);
        user.DeleteTree(testKeyPath_);
        user.DeleteSubKey("Software\\VdmTests");  // fails while other runs use it: fine
    }
    ClearProductPlaces();
#ifndef _WIN32
    UnsetEnv("VDM_SYSROOT");
    root_.reset();
#endif
}

void ConfigStoreTest::ClearProductPlaces() {
    Machine().DeleteTree(kMakerPath);
    const std::filesystem::path maker = CommonAppDataFolder() / "TOLVIX";
    std::error_code ignored;
    std::filesystem::remove_all(maker / "QUORVANE.CL.drv", ignored);
    // Other parts keep files of their own beside the root (the secret key setting): the maker's
    // folder goes only when nothing else is left in it.
    std::filesystem::remove(maker, ignored);
}

RegistryKey ConfigStoreTest::Machine() { return RegistryKey::Root(RegistryHive::localMachine); }

RegistryKey ConfigStoreTest::MachineKey(std::string_view path) {
    RegistryKey key;
    EXPECT_EQ(Machine().Create(path, kKeyAllAccess, key), kErrorSuccess) << path;
    return key;
}

bool ConfigStoreTest::MachineKeyExists(std::string_view path) {
    RegistryKey key;
    return Machine().Open(path, kKeyRead, key) == kErrorSuccess;
}

RegistryKey ConfigStoreTest::WriteDevice(std::string_view keyName, const std::vector<StoredValue>& values) {
    RegistryKey key = MachineKey(std::string(kInstancesPath) + "\\" + std::string(keyName));
    EXPECT_EQ(key.DeleteTree(""), kErrorSuccess);
    WriteValues(key, values);
    return key;
}

void ConfigStoreTest::WriteValues(const RegistryKey& key, const std::vector<StoredValue>& values) {
    for (const StoredValue& value : values) {
        EXPECT_EQ(key.SetValue(value.name, value.type, value.data), kErrorSuccess) << value.name;
    }
}

}  // namespace vdm::test
