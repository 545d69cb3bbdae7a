// The configuration store's tests work on the product's real place: HKLM\SOFTWARE\TOLVIX and the
// storage root under the common application data folder. On Linux each test gets a system root
// of its own (a fresh VDM_SYSROOT, as the registry tests do), so both start empty; under wine the
// fixed places are cleared before and after each test. Tests of the helper alone get a key of
// their own below HKCU.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/registry.h"
#include "tests/support/isolated_key_setting.h"
#include "tests/support/registry_bytes.h"
#include "tests/support/registry_listing.h"
#include "tests/support/temporary_system_root.h"

namespace vdm::test {

inline constexpr std::string_view kMakerPath = "SOFTWARE\\TOLVIX";
inline constexpr std::string_view kInstancesPath = "SOFTWARE\\TOLVIX\\QUORVANE.CL.drv\\instances";
inline constexpr std::string_view kParametersPath = "SOFTWARE\\TOLVIX\\QUORVANE.CL.drv\\parameters";

// One value as a test stores it.
struct StoredValue {
    std::string name;
    std::uint32_t type = platform::kRegSz;
    std::vector<std::byte> data;
};

StoredValue Text(std::string name, std::u16string_view text, bool terminated = true);
StoredValue Dword(std::string name, std::uint32_t value);

// The value's type and bytes as stored; nothing when it is missing.
std::optional<StoredValue> ReadStored(const platform::RegistryKey& key, std::string_view name);

class ConfigStoreTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // HKCU\Software\VdmTests\<random>, removed after the test.
    const platform::RegistryKey& TestKey() const { return testKey_; }

    static platform::RegistryKey Machine();
    // HKLM\<path>, created when missing, with full access.
    static platform::RegistryKey MachineKey(std::string_view path);
    static bool MachineKeyExists(std::string_view path);
    // The device's key under "instances", emptied and then given `values`.
    static platform::RegistryKey WriteDevice(std::string_view keyName, const std::vector<StoredValue>& values);
    static void WriteValues(const platform::RegistryKey& key, const std::vector<StoredValue>& values);

private:
    static void ClearProductPlaces();

    std::optional<TemporarySystemRoot> root_;  // Linux
    std::string testKeyPath_;
    platform::RegistryKey testKey_;
};

}  // namespace vdm::test
