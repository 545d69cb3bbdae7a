// A fresh part of the registry for each test. On Linux the test gets its own system root (a new
// temporary folder in VDM_SYSROOT), so the stand-in starts empty and nothing touches the machine;
// on Windows it gets a new key under HKCU\Software\VdmTests in the real registry. Either way
// Key() is HKCU\Software\VdmTests\<random>, opened with full access, and all of it is removed after
// the test.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/registry.h"
#include "tests/support/registry_bytes.h"
#include "tests/support/registry_listing.h"
#include "tests/support/temporary_system_root.h"
#include "tests/support/unique_name.h"

namespace vdm::test {

class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    platform::RegistryKey& Key() { return key_; }
    // The test key's path below HKCU, e.g. "Software\VdmTests\3f9c...".
    const std::string& KeyPath() const { return keyPath_; }
    // The system root of the test (Linux); empty on Windows.
    std::filesystem::path Root() const { return root_ ? root_->Path() : std::filesystem::path(); }

private:
    platform::RegistryKey key_;
    std::string keyPath_;
    std::optional<TemporarySystemRoot> root_;  // Linux
};

// The value as QueryValue reads it; the type in `type`.
std::vector<std::byte> QueryAll(const platform::RegistryKey& key, std::string_view name, std::uint32_t& type,
                                platform::SystemError& status);

}  // namespace vdm::test
