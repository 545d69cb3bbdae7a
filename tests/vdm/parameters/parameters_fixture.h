// A fresh installation for each test of the parameters managers: on Linux a system root of its own
// (the registry stand-in starts empty), on Windows a product word of its own, whose keys in HKLM
// and HKCU are removed afterwards. The installation's key setting is the tests' fixed one, so
// secrets can be encrypted and decrypted.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/registry/registry.h"
#include "tests/support/isolated_key_setting.h"
#include "vdm/parameters/parameters_manager_base.h"

namespace vdm::test {

inline constexpr std::chrono::milliseconds kWatchTimeout{10000};
// Short, so that a test of a key that cannot be opened does not wait long.
inline constexpr std::chrono::milliseconds kTestReopenInterval{50};

class ParametersTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    const std::string& ProductWord() const { return productWord_; }
    std::string KeyPath() const { return parameters::ParametersKeyPath(productWord_); }
    // The parameters key of `hive` opened with full access from outside the manager; a failed
    // open fails the test.
    platform::RegistryKey OpenKey(platform::RegistryHive hive) const;
    // Whether the key is there.
    bool KeyExists(platform::RegistryHive hive) const;

    // An update callback that counts its calls.
    parameters::UpdateCallback CountingCallback() {
        return [this] { callbacks_.fetch_add(1); };
    }
    int Callbacks() const { return callbacks_.load(); }
    bool WaitForCallbacks(int atLeast) const;

private:
    IsolatedKeySetting keySetting_;  // Linux: the test's own system root
    std::string productWord_;
    std::atomic<int> callbacks_{0};
};

// Reads of the key as the service would do them; nothing when missing or of another type.
std::optional<std::string> TextValue(const platform::RegistryKey& key, std::string_view name);
std::optional<std::uint32_t> DwordValue(const platform::RegistryKey& key, std::string_view name);
void SetText(const platform::RegistryKey& key, std::string_view name, std::string_view text);
void SetDword(const platform::RegistryKey& key, std::string_view name, std::uint32_t value);

}  // namespace vdm::test
