/*
 * Gives each configuration test an empty product place and removes its traces afterwards. SetUp
 * clears the maker's registry key and storage folder, probes whether the machine hive can be
 * written, and then makes a randomly named key for the test below the current user. TearDown
 * undoes this in reverse, ending with the temporary system root. The static helpers create, fill
 * and look for machine keys, while Text, Dword and ReadStored turn values into raw registry bytes
 * and back, so that tests compare exactly what is stored.
 */
#include "tests/service/config/config_store_fixture.h"

#include <filesystem>
#include <system_error>

#include "platform/core/system_error.h"
#include "platform/core/system_root.h"
#include "tests/support/unique_name.h"

namespace vdm::test {

using namespace platform;

StoredValue Text(std::string name, std::u16string_view text, bool terminated) {
    return {std::move(name), kRegSz, Utf16Bytes(text, terminated)};
}

StoredValue Dword(std::string name, std::uint32_t value) { return {std::move(name), kRegDword, DwordBytes(value)}; }

std::optional<StoredValue> ReadStored(const RegistryKey& key, std::string_view name) {
    StoredValue value{std::string(name), kRegNone, {}};
    std::uint32_t size = 0;
    // Without a buffer this call only asks for type and length; the second call fetches the bytes.
    SystemError status = key.QueryValue(name, &value.type, nullptr, &size);
    if (status == kErrorFileNotFound) return std::nullopt;
    EXPECT_EQ(status, kErrorSuccess) << name;
    // The two spare bytes give even an empty value a real buffer; `size` still passes the stored
    // length, and the later resize cuts the spare off.
    value.data.resize(size + 2);
    status = key.QueryValue(name, &value.type, value.data.data(), &size);
    EXPECT_EQ(status, kErrorSuccess) << name;
    value.data.resize(size);
    return value;
}

void ConfigStoreTest::SetUp() {
#ifndef _WIN32
    root_.emplace("vdm-config");
    // The common application data folder exists on every installed system.
    std::filesystem::create_directories(CommonAppDataFolder());
#endif
    ClearProductPlaces();
    RegistryKey probe;
    const SystemError status = Machine().Create(kMakerPath, kKeyAllAccess, probe);
    // Google Test still runs TearDown after a skip here, so TearDown has to cope with a fixture
    // that is only half set up.
    if (status == kErrorAccessDenied) GTEST_SKIP() << "HKEY_LOCAL_MACHINE is not writable for this user";
    ASSERT_EQ(status, kErrorSuccess);
    // The probe is closed and deleted again, so that a test can check that the maker's key is
    // absent before the product creates it.
    ASSERT_EQ(probe.Close(), kErrorSuccess);
    ASSERT_EQ(Machine().DeleteSubKey(kMakerPath), kErrorSuccess);

    testKeyPath_ = "Software\\VdmTests\\" + UniqueName();
    const RegistryKey user = RegistryKey::Root(RegistryHive::currentUser);
    ASSERT_EQ(user.Create(testKeyPath_, kKeyAllAccess, testKey_), kErrorSuccess);
}

void ConfigStoreTest::TearDown() {
    // Clean-up: a test's own checks have spoken already.
    testKey_.Close().ignore();
    // Empty when SetUp ended early; there is then no test key to delete.
    if (!testKeyPath_.empty()) {
        const RegistryKey user = RegistryKey::Root(RegistryHive::currentUser);
        user.DeleteTree(testKeyPath_).ignore();
        user.DeleteSubKey("Software\\VdmTests").ignore();  // fails while other runs use it: fine
    }
    // Must come before the root is reset: on Linux the product's places are found through that
    // system root.
    ClearProductPlaces();
    root_.reset();
}

void ConfigStoreTest::ClearProductPlaces() {
    Machine().DeleteTree(kMakerPath).ignore();  // absent unless a test made it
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
    // The empty path means the key itself: its contents go, the key stays open for the values that
    // follow.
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
