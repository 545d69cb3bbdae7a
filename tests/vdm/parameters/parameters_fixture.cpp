/*
 * Prepares and removes the registry area of one test and gives the tests direct access to it, past
 * the manager under test. SetUp() picks a fresh product word, from which every key path is built,
 * and TearDown() deletes that word's keys in both hives. The free functions read and write single
 * values through the winregistry helpers.
 */
#include "tests/vdm/parameters/parameters_fixture.h"

#include "platform/core/system_error.h"
#include "tests/support/unique_name.h"
#include "tests/support/wait_until.h"
#include "tools/winregistry/value_io.h"

namespace vdm::test {

using namespace platform;

void ParametersTest::SetUp() {
    keySetting_.Install(TestKeySetting());
    productWord_ = "VDMTEST" + UniqueName();
}

void ParametersTest::TearDown() {
    // Clean-up only: the test's checks have spoken already.
    for (const RegistryHive hive : {RegistryHive::localMachine, RegistryHive::currentUser}) {
        // Results are ignored because a test may never have created the key in this hive.
        RegistryKey::Root(hive).DeleteTree("SOFTWARE\\TOLVIX\\" + productWord_ + ".drv").ignore();
        RegistryKey::Root(hive).DeleteSubKey("SOFTWARE\\TOLVIX\\" + productWord_ + ".drv").ignore();
    }
}

RegistryKey ParametersTest::OpenKey(RegistryHive hive) const {
    RegistryKey key;
    // EXPECT, not ASSERT, because ASSERT cannot be used in a function that returns a value; after
    // a failure the caller gets an unopened key.
    EXPECT_EQ(RegistryKey::Root(hive).Open(KeyPath(), kKeyAllAccess, key), kErrorSuccess);
    return key;
}

bool ParametersTest::KeyExists(RegistryHive hive) const {
    RegistryKey key;
    return RegistryKey::Root(hive).Open(KeyPath(), kKeyRead, key) == kErrorSuccess;
}

bool ParametersTest::WaitForCallbacks(int atLeast) const {
    // Succeeds at `atLeast` or more, since further callbacks may arrive meanwhile.
    return WaitUntil([&] { return Callbacks() >= atLeast; }, kWatchTimeout);
}

std::optional<std::string> TextValue(const RegistryKey& key, std::string_view name) {
    auto text = winregistry::ReadText(key, name);
    if (!text) return std::nullopt;
    return *text;
}

std::optional<std::uint32_t> DwordValue(const RegistryKey& key, std::string_view name) {
    auto value = winregistry::ReadDword(key, name);
    if (!value) return std::nullopt;
    return *value;
}

void SetText(const RegistryKey& key, std::string_view name, std::string_view text) {
    ASSERT_EQ(winregistry::WriteText(key, name, text), kErrorSuccess);
}

void SetDword(const RegistryKey& key, std::string_view name, std::uint32_t value) {
    ASSERT_EQ(winregistry::WriteDword(key, name, value), kErrorSuccess);
}

}  // namespace vdm::test
