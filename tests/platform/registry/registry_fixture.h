// A fresh part of the registry for each test. On Linux the test gets its own system root (a new
// temporary folder in VDM_SYSROOT), so the stand-in starts empty and nothing touches the machine;
// on Windows it gets a new key under HKCU\Software\VdmTests in the real registry. Either way
// Key() is HKCU\Software\VdmTests\<random>, opened with full access, and all of it is removed after
// the test.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/registry.h"

namespace vdm::test {

class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    platform::RegistryKey& Key() { return key_; }
    // The test key's path below HKCU, e.g. "Software\VdmTests\3f9c...".
    const std::string& KeyPath() const { return keyPath_; }
    // The system root of the test (Linux); empty on Windows.
    const std::filesystem::path& Root() const { return root_; }

private:
    platform::RegistryKey key_;
    std::string keyPath_;
    std::filesystem::path root_;
};

// Bytes of a text as REG_SZ stores it: UTF-16LE, with the terminating null unless told otherwise.
std::vector<std::byte> Utf16Bytes(std::u16string_view text, bool terminated = true);
std::vector<std::byte> Bytes(std::string_view raw);
std::vector<std::byte> DwordBytes(std::uint32_t value);
std::vector<std::byte> QwordBytes(std::uint64_t value);

// A name no other test run uses.
std::string UniqueName();

// The value as QueryValue reads it; the type in `type`.
std::vector<std::byte> QueryAll(const platform::RegistryKey& key, std::string_view name, std::uint32_t& type,
                                platform::RegistryStatus& status);

// Every subkey / value name, in enumeration order.
std::vector<std::string> SubKeyNames(const platform::RegistryKey& key);
std::vector<std::string> ValueNames(const platform::RegistryKey& key);

}  // namespace vdm::test
