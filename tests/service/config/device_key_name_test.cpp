// Device key names from each source, and the names the remove command may join with the storage
// root.
#include "service/config/device_key_name.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/core/environment.h"
#include "platform/core/system_root.h"
#include "tests/service/config/config_store_fixture.h"
#include "service/config/storage_root.h"

namespace vdm::service {
namespace {

// Ties the three conversions together: instance id and interface path must give the same key name,
// and the key name must lead back to the instance id. Otherwise one device would be looked up
// under two different keys.
TEST(DeviceKeyNameTest, AllThreeDerivationsAgree) {
    const struct {
        std::string instanceId;
        std::string interfacePath;
        std::string keyName;
    } cases[] = {
        {"ROOT\\MEDIA\\0001", "\\\\?\\ROOT#MEDIA#0001#{65e8773d-8f56-11d0-a3b9-00a0c9223196}\\wave", "ROOT#MEDIA#0001"},
        {"ROOT\\VIRTUALAUDIOQUORVANE\\0000",
         "\\\\?\\ROOT#VIRTUALAUDIOQUORVANE#0000#{e6327cad-dcec-4949-ae8a-991e976a79d2}",
         "ROOT#VIRTUALAUDIOQUORVANE#0000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keyName);
        EXPECT_EQ(DeviceKeyNameFromInstanceId(c.instanceId), c.keyName);
        EXPECT_EQ(DeviceKeyNameFromInterfacePath(c.interfacePath), c.keyName);
        // The way back turns each "#" into a backslash: ROOT#MEDIA#0001 becomes ROOT\MEDIA\0001.
        // This works for these ids because they contain no "#" of their own.
        EXPECT_EQ(InstanceIdFromDeviceKeyName(c.keyName), c.instanceId);
    }
}

TEST(DeviceKeyNameTest, InterfacePathEdgeCases) {
    const struct {
        std::string what;
        std::string path;
        std::string keyName;
    } cases[] = {
        {"no \"#{\": all after four characters", "\\\\?\\ROOT\\MEDIA\\0001", "ROOT#MEDIA#0001"},
        {"cut at the first \"#{\"", "\\\\?\\A#{x}#{y}", "A"},
        {"a lone \"{\" or \"#\" stays", "\\\\?\\A{B#C", "A{B#C"},
        {"four characters: only replaced", "\\\\?\\", "##?#"},
        {"fewer than four", "a\\b", "a#b"},
        {"empty", "", ""},
        {"five characters", "\\\\?\\X", "X"},
        {"\"#{\" right after the prefix", "\\\\?\\#{guid}", ""},
        // Characters, not bytes: a prefix of four characters outside ASCII goes whole.
        {"prefix outside ASCII", "\u00e4\u00f6\u00fc\u00dfROOT\\X", "ROOT#X"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(DeviceKeyNameFromInterfacePath(c.path), c.keyName);
    }
}

TEST(DeviceKeyNameTest, OnlyPlainNamesStayInsideTheStorageRoot) {
    // Separators, a colon, a null character, the empty name and the two dot names are refused;
    // dots as part of a longer name are fine. The name with the null is built with its length,
    // because a plain literal would end at the null and arrive as "a", which is accepted.
    const struct {
        std::string name;
        bool plain;
    } cases[] = {
        {"ROOT#MEDIA#0001", true},
        {"...", true},
        {".hidden", true},
        {"all", true},
        {"", false},
        {".", false},
        {"..", false},
        {"a/b", false},
        {"a\\b", false},
        {"/", false},
        {"../ROOT#MEDIA#0001", false},
        {"C:", false},
        {"D:evil", false},
        {std::string("a\0b", 3), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IsPlainDeviceKeyName(c.name), c.plain);
    }
}

class StorageRootTest : public test::ConfigStoreTest {};

TEST_F(StorageRootTest, LiesUnderTheCommonApplicationDataFolder) {
#ifndef _WIN32
    // Linux: below the test's own system root, read again on every call.
    const std::optional<std::string> root = platform::GetEnv("VDM_SYSROOT");
    // Fatal, because the next line dereferences the optional.
    ASSERT_TRUE(root.has_value());
    EXPECT_EQ(StorageRoot(), std::filesystem::path(*root) / "var/lib/TOLVIX/QUORVANE.CL.drv");
#else
    // With an empty folder both sides of the next check could agree on the same relative path.
    EXPECT_FALSE(platform::CommonAppDataFolder().empty());
    EXPECT_EQ(StorageRoot(), platform::CommonAppDataFolder() / "TOLVIX" / "QUORVANE.CL.drv");
#endif
}

}  // namespace
}  // namespace vdm::service
