// The device manager with the real vdm-service, the reference driver vdm-vaudiod and the registry
// store, in a system root of the test's own (Linux, as root: the device tree is HKLM's).
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/files/protected_file.h"
#include "platform/registry/registry.h"
#include "tests/reference/driver/driver_fixture.h"
#include "tests/support/isolated_key_setting.h"
#include "tests/support/run_process.h"
#include "tests/support/service_tool.h"
#include "tools/crypto/key_setting.h"
#include "tools/crypto/secret_cipher.h"
#include "tools/crypto/hidden_secret_placeholder.h"
#include "tools/winregistry/winregistry.h"
#include "vdm/devices/driver_device_manager.h"

namespace vdm::devices {
namespace {

namespace fs = std::filesystem;
using platform::RegistryKey;

// Goes into both the manager and InstancesKeyPath, so the tests look at the same keys the manager
// works on.
constexpr const char* kProduct = "QUORVANE.CL";

RegistryKey Hklm() { return RegistryKey::Root(platform::RegistryHive::localMachine); }

// Installs the driver into the test's root and makes a manager on first use. The tests compare two
// views of a device: Stored reads the registry directly, while the manager's own list follows the
// registry with a delay and is therefore polled through ListHolds or WaitUntil.
class DeviceManagerDriverTest : public test::vaudiod::DriverTest {
protected:
    void SetUp() override {
        // The skip leaves SetUp before the base class has set anything up, which is why TearDown
        // asks for the user again.
        if (geteuid() != 0) GTEST_SKIP() << "the reference driver runs as root (the device tree is HKLM's)";
        DriverTest::SetUp();
        fs::create_directories(crypto::KeySettingFile().parent_path());
        // The key setting is in place before the daemon, the service tool or a manager starts, so
        // none of them begins without it.
        ASSERT_TRUE(platform::CreateProtectedFile(crypto::KeySettingFile(),
                                                  crypto::EncodeKeySetting(test::TestKeySetting())));
        StartDaemon();
        // A failed run ends SetUp here, and the tool's error output explains why; the test body is
        // then not run.
        const test::ProcessResult installed = test::RunServiceTool({"-D"});
        ASSERT_EQ(installed.exitCode, 0) << installed.err;
    }

    void TearDown() override {
        // The manager goes before the base class takes its surroundings down, because its watch
        // works on a thread of its own.
        manager_.reset();
        if (geteuid() == 0) DriverTest::TearDown();
    }

    DriverDeviceManager& Manager() {
        // Made late, so the manager starts after SetUp has finished with the driver. It is given
        // the folder of the built vdm-service, and its callback counts updates for the tests that
        // wait for one.
        if (!manager_) {
            DeviceManagerOptions options;
            options.executableFolder = test::BuiltProgram("vdm-service").parent_path();
            manager_ = std::make_unique<DriverDeviceManager>(kProduct, [this] { ++updates_; }, options);
        }
        return *manager_;
    }

    // The path is relative to HKLM, so tests that hand it to vdm-reg put "HKLM\" in front.
    static std::string InstancePath(const std::string& keyName) { return InstancesKeyPath(kProduct) + "\\" + keyName; }

    // Bypasses the manager's list, so a write can be checked as soon as the writing call returns.
    // A failed load is recorded as a test failure, but the test goes on with the device as it is
    // then.
    static Device Stored(const std::string& keyName) {
        Device device;
        EXPECT_TRUE(winregistry::Load(Hklm(), InstancePath(keyName), device));
        return device;
    }

    static bool KeyExists(const std::string& keyName) {
        RegistryKey key;
        // A failure of whatever kind to open the key counts as absent, not just a missing key.
        return Hklm().Open(InstancePath(keyName), platform::kKeyRead, key).ok();
    }

    // A device added as the pages add one: the watch stopped around the add.
    Device Add(const std::string& name, std::uint32_t port, const std::string& stored = {}) {
        Device device;
        device.Name = name;
        device.HttpPort = port;
        // The argument is text that is already encrypted, as crypto::Encrypt returns it, and not a
        // plain password; by default it is empty.
        device.AdminPassword = crypto::PasswordEncrypted(stored);
        Manager().LockRegistry();
        auto added = Manager().AddDevice(device);
        // Unlocked before the result is checked, so a failed add does not keep the registry
        // locked. The caller then gets a default Device.
        Manager().UnlockRegistry();
        EXPECT_TRUE(added) << (added ? "" : added.error().text);
        return added.value_or(Device{});
    }

    // Waits for the device and its name together, so an entry that still shows an old name keeps
    // the wait going until the watch has reloaded it.
    bool ListHolds(const std::string& keyName, const std::string& name) {
        return WaitUntil([&] {
            const auto device = Manager().GetDevice(keyName);
            return device && device->Name == name;
        });
    }

    // Atomic because the callback counts on the watch's thread while the test reads. Declared
    // before manager_, so that the manager is destroyed first and its callback cannot reach a
    // counter that is gone.
    std::atomic<int> updates_{0};
    std::unique_ptr<DriverDeviceManager> manager_;
};

TEST_F(DeviceManagerDriverTest, AddUpdateRenameAndRemoveDevices) {
    const Device first = Add("Studio A", 42000, *crypto::Encrypt("alpha"));
    // The root is the test's own and starts without devices, so the numbering begins at 0000 and
    // the second device gets 0001.
    ASSERT_EQ(first.UUID, "ROOT#MEDIA#0000");
    EXPECT_TRUE(ListHolds(first.UUID, "Studio A"));
    const Device stored = Stored(first.UUID);
    EXPECT_EQ(stored.HttpPort, 42000u);
    EXPECT_EQ(stored.AdminPassword.Decrypt(), "alpha");

    const Device second = Add("Studio B", 42001);
    ASSERT_EQ(second.UUID, "ROOT#MEDIA#0001");
    // The count and the index checks below read the list, so both devices must have arrived in it.
    ASSERT_TRUE(ListHolds(second.UUID, "Studio B"));
    EXPECT_EQ(Manager().GetDevicesCount(), 2u);
    EXPECT_EQ(Manager().GetDeviceAt(1)->UUID, second.UUID);
    // Two devices make 0 and 1 the valid indexes, so these are the nearest misses on either side.
    for (const int index : {-1, 2}) {
        const auto missing = Manager().GetDeviceAt(index);
        ASSERT_FALSE(missing);
        EXPECT_EQ(missing.error().text, "Device at " + std::to_string(index) + " not found");
    }

    // A duplicate name fails before any device node is made.
    Device duplicate;
    duplicate.Name = "Studio A";
    const auto refused = Manager().AddDevice(duplicate);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text, "Device \"Studio A\" already exist");
    // After 0000 and 0001 the next node would be 0002, so its absence shows that the refusal came
    // before a node was made.
    EXPECT_FALSE(KeyExists("ROOT#MEDIA#0002"));

    // Update, keeping its own name; then a rename onto another device's name, and a free one.
    Device changed = *Manager().GetDevice(first.UUID);
    changed.Groups = "Air";
    changed.HttpPort = 42010;
    // The name is unchanged and already in the list, so the duplicate check has to leave out the
    // device being updated.
    ASSERT_TRUE(Manager().UpdateDevice(changed));
    EXPECT_EQ(Stored(first.UUID).HttpPort, 42010u);
    EXPECT_EQ(Stored(first.UUID).Groups, "Air");
    changed.Name = "Studio B";
    const auto clash = Manager().UpdateDevice(changed);
    ASSERT_FALSE(clash);
    EXPECT_EQ(clash.error().text, "Device \"Studio B\" already exist");
    changed.Name = "Studio C";
    ASSERT_TRUE(Manager().UpdateDevice(changed));
    EXPECT_EQ(Stored(first.UUID).Name, "Studio C");
    // The device is looked up by UUID while the error quotes its name: 0404 does not exist, and
    // the message says "Studio C".
    changed.UUID = "ROOT#MEDIA#0404";
    const auto unknown = Manager().UpdateDevice(changed);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().text, "Device \"Studio C\" not found");

    // Removal deletes the node and the key; the watch drops the device.
    ASSERT_TRUE(Manager().RemoveDevice(first.UUID));
    // The key is gone when RemoveDevice returns, but the list entry goes when the watch has
    // noticed, so the first is checked at once and the second waited for.
    EXPECT_FALSE(KeyExists(first.UUID));
    EXPECT_TRUE(WaitUntil([&] { return !Manager().GetDevice(first.UUID); }));
    EXPECT_EQ(Manager().GetDevicesCount(), 1u);
}

TEST_F(DeviceManagerDriverTest, RemoveAllDevicesEmptiesTheListAndTellsThePages) {
    // The three share a port, which an add accepts: names have to differ, ports do not.
    for (const char* name : {"One", "Two", "Three"}) Add(name, 42000);
    ASSERT_TRUE(WaitUntil([&] { return Manager().GetDevicesCount() == 3; }));
    // Read after the three devices have reached the list; a higher value later means that the
    // callback ran again.
    const int before = updates_;
    ASSERT_TRUE(Manager().RemoveAllDevices());
    // The watch starts again and reloads on its own thread.
    EXPECT_TRUE(WaitUntil([&] { return Manager().GetDevicesCount() == 0 && updates_ > before; }));
    // The instances key itself has to stay, with no subkeys, since later devices are stored
    // beneath it.
    RegistryKey instances;
    ASSERT_EQ(Hklm().Open(InstancesKeyPath(kProduct), platform::kKeyRead, instances), platform::kErrorSuccess);
    platform::RegistryKeyInfo info;
    ASSERT_EQ(instances.QueryInfo(info), platform::kErrorSuccess);
    EXPECT_EQ(info.subKeys, 0u);
}

TEST_F(DeviceManagerDriverTest, AKeyEditedByHandReachesTheCallbackAndTheList) {
    const Device device = Add("Before", 42000);
    ASSERT_TRUE(ListHolds(device.UUID, "Before"));
    const int before = updates_;
    // vdm-reg runs as a process of its own and does not go through this manager, so the change can
    // reach the list just through the registry.
    const test::ProcessResult edited =
        test::RunProcess(test::BuiltProgram("vdm-reg"),
                         test::CommandLine("vdm-reg", {"add", "HKLM\\" + InstancePath(device.UUID), "/v", "Name", "/t",
                                                       "REG_SZ", "/d", "By hand", "/f"}));
    ASSERT_EQ(edited.exitCode, 0) << edited.err;
    EXPECT_TRUE(ListHolds(device.UUID, "By hand"));
    EXPECT_TRUE(WaitUntil([&] { return updates_ > before; }));

    // A key made by hand appears with what it holds; deleting it by hand drops it.
    const test::ProcessResult made = test::RunProcess(
        test::BuiltProgram("vdm-reg"),
        test::CommandLine("vdm-reg", {"add", "HKLM\\" + InstancePath("HAND#MADE#0"), "/v", "HttpPort", "/t",
                                      "REG_DWORD", "/d", "42999", "/f"}));
    ASSERT_EQ(made.exitCode, 0) << made.err;
    // An assertion, because the lines below dereference the result.
    ASSERT_TRUE(WaitUntil([&] { return Manager().GetDevice("HAND#MADE#0").has_value(); }));
    EXPECT_EQ(Manager().GetDevice("HAND#MADE#0")->HttpPort, 42999u);
    // The key was given HttpPort and nothing else. The missing name reads as empty and does not
    // keep the key out of the list.
    EXPECT_EQ(Manager().GetDevice("HAND#MADE#0")->Name, "");
    ASSERT_EQ(Hklm().DeleteTree(InstancePath("HAND#MADE#0")), platform::kErrorSuccess);
    EXPECT_TRUE(WaitUntil([&] { return !Manager().GetDevice("HAND#MADE#0"); }));
}

TEST_F(DeviceManagerDriverTest, TheWatchSurvivesManyRapidChanges) {
    const Device device = Add("Rapid", 42000);
    ASSERT_TRUE(ListHolds(device.UUID, "Rapid"));
    RegistryKey key;
    ASSERT_EQ(Hklm().Open(InstancePath(device.UUID), platform::kKeyAllAccess, key), platform::kErrorSuccess);
    // These writes can come faster than the watch reloads, so several may be seen as one change.
    // The test therefore waits for the final value, 300, and does not count updates.
    for (std::uint32_t port = 1; port <= 300; ++port) {
        ASSERT_EQ(key.SetValue("HttpPort", platform::kRegDword, platform::DwordValueData(port)),
                  platform::kErrorSuccess);
    }
    // The last value is what the list ends with, and later changes still arrive.
    EXPECT_TRUE(WaitUntil([&] { return Manager().GetDevice(device.UUID)->HttpPort == 300; }));
    ASSERT_EQ(key.SetValue("Name", platform::kRegSz, platform::TextValueData("Still watched")), platform::kErrorSuccess);
    EXPECT_TRUE(ListHolds(device.UUID, "Still watched"));
}

TEST_F(DeviceManagerDriverTest, AWebUpdateKeepsASecretSentAsThePlaceholder) {
    // Kept in encrypted form, so that the check after the update can compare the stored text
    // itself and not just what it decrypts to.
    const std::string secret = *crypto::Encrypt("kept");
    const Device device = Add("Web", 42000, secret);
    ASSERT_TRUE(ListHolds(device.UUID, "Web"));
    const std::vector<WebDevice> listed = Manager().GetAllWebDevices();
    ASSERT_EQ(listed.size(), 1u);
    // In the form meant for the pages the secret appears as the placeholder, so neither the plain
    // nor the encrypted text goes out.
    EXPECT_EQ(listed[0].AdminPassword.MarshalText(), crypto::kHiddenSecretPlaceholder);

    WebDevice fromPage = listed[0];
    // Plays the page's part: it sends back what it was shown. The update takes this as "unchanged"
    // and leaves the stored secret alone while it writes the new name.
    ASSERT_TRUE(fromPage.AdminPassword.UnmarshalText(crypto::kHiddenSecretPlaceholder));
    fromPage.Name = "Web renamed";
    const auto updated = Manager().UpdateWebDevice(fromPage);
    ASSERT_TRUE(updated) << updated.error().text;
    EXPECT_EQ(Stored(device.UUID).Name, "Web renamed");
    EXPECT_EQ(Stored(device.UUID).AdminPassword.Stored(), secret);

    // A new secret replaces it, an empty one clears it.
    ASSERT_TRUE(fromPage.AdminPassword.UnmarshalText("changed"));
    // fromPage still carries the UUID from the list, so this update and the next one reach the
    // same key.
    ASSERT_TRUE(Manager().UpdateWebDevice(fromPage));
    EXPECT_EQ(Stored(device.UUID).AdminPassword.Decrypt(), "changed");
    ASSERT_TRUE(fromPage.AdminPassword.UnmarshalText(""));
    ASSERT_TRUE(Manager().UpdateWebDevice(fromPage));
    // Compares the stored text because a cleared secret is stored as nothing, not as an encrypted
    // empty password.
    EXPECT_EQ(Stored(device.UUID).AdminPassword.Stored(), "");

    // Added from the pages, the placeholder is stored as it came.
    WebDevice added;
    added.Name = "Web new";
    ASSERT_TRUE(added.AdminPassword.UnmarshalText(crypto::kHiddenSecretPlaceholder));
    // Locked around the add as in Add, and unlocked before the assertion, which would otherwise
    // leave the test with the lock held.
    Manager().LockRegistry();
    const auto result = Manager().AddWebDevice(added);
    Manager().UnlockRegistry();
    ASSERT_TRUE(result) << result.error().text;
    // A new device has no earlier secret that the placeholder could stand for, so here it is
    // ordinary text.
    EXPECT_EQ(Stored(result->UUID).AdminPassword.Stored(), crypto::kHiddenSecretPlaceholder);
}

}  // namespace
}  // namespace vdm::devices
