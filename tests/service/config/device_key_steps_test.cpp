// The device commands' key and folder steps, run in a process of their own: what they print, what
// they create and delete, and what they refuse to touch.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/registry/registry.h"
#include "platform/core/system_error.h"
#include "platform/core/system_root.h"
#include "tests/service/config/config_store_fixture.h"
#include "tests/support/run_process.h"

namespace vdm::service {
namespace {

using namespace platform;
using test::Text;

namespace fs = std::filesystem;

class DeviceKeyStepsTest : public test::ConfigStoreTest {
protected:
    static test::ProcessResult Run(const std::string& command, const std::string& argument) {
        const fs::path program = test::BuiltProgram("vdm_device_key_steps_child");
        test::ProcessResult result = test::RunProcess(program, {program.string(), command, argument});
        result.out = test::NormalizeNewlines(result.out);
        result.err = test::NormalizeNewlines(result.err);
        return result;
    }
    static fs::path StorageFolder() { return CommonAppDataFolder() / "TOLVIX" / "QUORVANE.CL.drv"; }
    static std::string DevicePath(const std::string& keyName) {
        return std::string(test::kInstancesPath) + "\\" + keyName;
    }
    // A device as the service leaves it: its key with values, its folder with a state file.
    static void MakeDevice(const std::string& keyName) {
        WriteDevice(keyName, {Text("Name", u"Studio"), test::Dword("HttpPort", 8080)});
        MakeFolder(StorageFolder() / keyName);
    }
    static void MakeFolder(const fs::path& folder) {
        fs::create_directories(folder / "presets");
        std::ofstream(folder / "state.json") << "{}";
        std::ofstream(folder / "presets" / "live.json") << "{}";
    }
    static std::vector<std::string> DeviceKeys() { return test::SubKeyNames(MachineKey(test::kInstancesPath)); }
};

TEST_F(DeviceKeyStepsTest, AddPrintsTheNameAndCreatesTheKeyChain) {
    const test::ProcessResult result = Run("add", "ROOT#MEDIA#0001");
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out, "ROOT#MEDIA#0001\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(test::SubKeyNames(MachineKey(test::kMakerPath)), std::vector<std::string>{"QUORVANE.CL.drv"});
    EXPECT_EQ(DeviceKeys(), std::vector<std::string>{"ROOT#MEDIA#0001"});
    EXPECT_EQ(test::ValueNames(MachineKey(DevicePath("ROOT#MEDIA#0001"))), std::vector<std::string>{});
    EXPECT_FALSE(MachineKeyExists(test::kParametersPath)) << "\"parameters\" is the supervisor's";

    // A key that exists already is opened and kept as it is.
    WriteDevice("ROOT#MEDIA#0001", {Text("Name", u"Studio")});
    EXPECT_EQ(Run("add", "ROOT#MEDIA#0001").exitCode, 0);
    EXPECT_EQ(test::ValueNames(MachineKey(DevicePath("ROOT#MEDIA#0001"))), std::vector<std::string>{"Name"});
}

TEST_F(DeviceKeyStepsTest, AddReportsAKeyItCannotCreate) {
    const std::string tooLong(300, 'k');
    const test::ProcessResult result = Run("add", tooLong);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.out, tooLong + "\n");
    EXPECT_EQ(result.err, "Failed to create registry key for " + tooLong + ": Cannot open from registry.\n");
    EXPECT_EQ(DeviceKeys(), std::vector<std::string>{});
}

TEST_F(DeviceKeyStepsTest, RemoveOneDeletesItsKeyAndFolderOnly) {
    MakeDevice("ROOT#MEDIA#0001");
    MakeDevice("ROOT#MEDIA#0002");

    const test::ProcessResult result = Run("remove", "ROOT#MEDIA#0001");
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(DeviceKeys(), std::vector<std::string>{"ROOT#MEDIA#0002"});
    EXPECT_FALSE(fs::exists(StorageFolder() / "ROOT#MEDIA#0001"));
    EXPECT_TRUE(fs::exists(StorageFolder() / "ROOT#MEDIA#0002" / "presets" / "live.json"));
}

TEST_F(DeviceKeyStepsTest, RemoveReportsRegistryFailuresAndStillDeletesTheFolder) {
    const struct {
        std::string what;
        bool chain;  // whether "instances" exists
        std::string message;
    } cases[] = {
        {"no key chain", false, "Cannot open from registry."},
        {"no device key", true, "Cannot delete key from the registry"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Machine().DeleteTree(test::kMakerPath).ignore();  // every case starts without the chain
        if (c.chain) MachineKey(test::kInstancesPath);
        MakeFolder(StorageFolder() / "ROOT#MEDIA#0001");

        const test::ProcessResult result = Run("remove", "ROOT#MEDIA#0001");
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_EQ(result.err, "Failed to delete registry key for ROOT#MEDIA#0001: " + c.message + "\n");
        EXPECT_FALSE(fs::exists(StorageFolder() / "ROOT#MEDIA#0001"));
        EXPECT_EQ(MachineKeyExists(test::kInstancesPath), c.chain) << "removing creates no key";
    }
    // A device without a folder: nothing to delete there, nothing to report.
    MakeDevice("ROOT#MEDIA#0002");
    fs::remove_all(StorageFolder() / "ROOT#MEDIA#0002");
    const test::ProcessResult result = Run("remove", "ROOT#MEDIA#0002");
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.err, "");
}

TEST_F(DeviceKeyStepsTest, RemoveAllDeletesEveryDeviceKeyAndFolderButNoFile) {
    MakeDevice("ROOT#MEDIA#0001");
    MakeDevice("ROOT#MEDIA#0002");
    WriteDevice("ROOT#MEDIA#0007", {});               // a key whose device node is long gone
    MakeFolder(StorageFolder() / "left-over folder");  // a folder without a key
    std::ofstream(StorageFolder() / "notes.txt") << "kept";

    const test::ProcessResult result = Run("remove", "all");
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(DeviceKeys(), std::vector<std::string>{});
    std::vector<std::string> left;
    for (const fs::directory_entry& entry : fs::directory_iterator(StorageFolder())) {
        left.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(left, std::vector<std::string>{"notes.txt"});

    // Nothing there at all: nothing to report either.
    fs::remove_all(StorageFolder());
    const test::ProcessResult empty = Run("remove", "all");
    EXPECT_EQ(empty.exitCode, 0);
    EXPECT_EQ(empty.err, "");
}

TEST_F(DeviceKeyStepsTest, RemoveAllStopsDeletingKeysAtTheFirstFailure) {
    // Keys with subkeys of their own cannot be deleted: the first one ends the key deletions.
    for (const std::string name : {"ROOT#MEDIA#0001", "ROOT#MEDIA#0002"}) {
        MakeDevice(name);
        MachineKey(DevicePath(name) + "\\child");
    }
    const test::ProcessResult result = Run("remove", "all");
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.err, "Failed to delete registry key for all: Cannot delete key from the registry\n");
    EXPECT_EQ(DeviceKeys().size(), 2u);
    EXPECT_FALSE(fs::exists(StorageFolder() / "ROOT#MEDIA#0001")) << "the folders are still deleted";
    EXPECT_FALSE(fs::exists(StorageFolder() / "ROOT#MEDIA#0002"));
}

// A device argument that is not a plain name would join with the storage root into a path outside
// the device's own folder (the root itself, its parent, or a nested folder): it is refused before
// anything is deleted.
TEST_F(DeviceKeyStepsTest, RemoveRefusesNamesThatReachOutsideTheirFolder) {
    MakeDevice("ROOT#MEDIA#0001");
    MakeDevice("a");
    MachineKey(DevicePath("a") + "\\b");
    MakeFolder(StorageFolder() / "a" / "b");
    MakeFolder(StorageFolder().parent_path() / "sentinel");

    for (const std::string argument : {"", ".", "..", "a/b", "a\\b", "../sentinel"}) {
        SCOPED_TRACE("\"" + argument + "\"");
        const test::ProcessResult result = Run("remove", argument);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "Refusing to delete storing path for " + argument + ": not a device key name\n");

        EXPECT_EQ(DeviceKeys().size(), 2u);
        EXPECT_TRUE(MachineKeyExists(DevicePath("a") + "\\b"));
        EXPECT_TRUE(fs::exists(StorageFolder() / "ROOT#MEDIA#0001" / "state.json"));
        EXPECT_TRUE(fs::exists(StorageFolder() / "a" / "b" / "presets" / "live.json"));
        EXPECT_TRUE(fs::exists(StorageFolder().parent_path() / "sentinel" / "state.json"));
    }
    fs::remove_all(StorageFolder().parent_path() / "sentinel");
}

}  // namespace
}  // namespace vdm::service
