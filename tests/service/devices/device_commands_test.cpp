// The tool's driver and device commands against the reference driver: vdm-service -D, -a and -r as
// a user runs them, in a system root of the test's own with vdm-vaudiod running.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/registry/registry.h"
#include "platform/core/system_error.h"
#include "tests/reference/driver/driver_fixture.h"
#include "tests/support/file_text.h"
#include "tests/support/run_process.h"
#include "tests/support/service_tool.h"

namespace vdm::test {
namespace {

namespace fs = std::filesystem;

// Runs the built vdm-service as a separate process and judges it by its exit code, its output and
// what it leaves behind: instance keys in the registry, device nodes, control sockets and folders
// below the test's root. The tests that add devices install the driver with -D first, then use -a,
// and those about removal go on to -r. Before most removals they wait for a control socket, so
// that the device is known to be running when it is taken away.
constexpr const char* kInstances = "SOFTWARE\\TOLVIX\\QUORVANE.CL.drv\\instances\\";

class DeviceCommandsTest : public vaudiod::DriverTest {
protected:
    void SetUp() override {
        // Skipping before the base SetUp means that no daemon is started, and GoogleTest then
        // leaves out the test body.
        if (geteuid() != 0) {
            GTEST_SKIP() << "changing the device tree needs root";
        }
        DriverTest::SetUp();
        StartDaemon();
    }

    static ProcessResult Tool(const std::vector<std::string>& arguments) { return RunServiceTool(arguments); }

    // A key name such as ROOT#MEDIA#0000 has no backslash, so it is a single level below
    // kInstances. Any error on opening counts as absent, not just a missing key.
    static bool InstanceKeyExists(const std::string& keyName) {
        platform::RegistryKey key;
        return platform::RegistryKey::Root(platform::RegistryHive::localMachine)
                   .Open(std::string(kInstances) + keyName, platform::kKeyRead, key) == platform::kErrorSuccess;
    }

    // Only builds the path. The tests create the folder themselves, since what they check is
    // whether a removal deletes it or leaves it alone.
    fs::path StorageFolder(const std::string& keyName) const {
        return Root() / "var" / "lib" / "TOLVIX" / "QUORVANE.CL.drv" / keyName;
    }
};

// Installing again is a success, not an error: the exit code stays 0 and only the text on the
// error stream tells that nothing newer was installed.
TEST_F(DeviceCommandsTest, InstallsTheDriverOnceAndThenFindsItAlreadyThere) {
    const ProcessResult first = Tool({"-D"});
    EXPECT_EQ(first.exitCode, 0) << first.err;
    const ProcessResult again = Tool({"-D"});
    EXPECT_EQ(again.exitCode, 0) << again.err;
    EXPECT_NE(again.err.find("The installed driver is already same or newer"), std::string::npos) << again.err;
}

// The INF file comes from the current folder; a folder without one (an installed system run from
// anywhere) takes the one beside the program.
TEST_F(DeviceCommandsTest, TakesTheInfFileFromTheCurrentFolderElseFromBesideTheProgram) {
    const fs::path program = BuiltProgram("vdm-service");
    const fs::path elsewhere = Root() / "elsewhere";
    const fs::path ownCopy = Root() / "own-copy";
    fs::create_directories(elsewhere);
    fs::create_directories(ownCopy);
    // The current folder's copy, a newer version of the same package.
    std::string inf = FileText(program.parent_path() / "VirtualAudioQuorvane.inf");
    const std::size_t version = inf.find("DriverVer=");
    ASSERT_NE(version, std::string::npos);
    // Replaces the line up to its newline, which stays. Were it the last line without one, the
    // count would run past the end and replace would stop at the end of the text.
    inf.replace(version, inf.find('\n', version) - version, "DriverVer=01/02/2030,9.8.7.6");
    // The temporary stream is destroyed at the end of this statement, so the file is complete
    // before the tool reads it.
    std::ofstream(ownCopy / "VirtualAudioQuorvane.inf", std::ios::binary) << inf;

    const fs::path stored = Root() / "var" / "lib" / "vdm" / "driverstore" / "VirtualAudioQuorvane" / "version";
    const struct {
        fs::path folder;
        std::string version;
    } cases[] = {
        {elsewhere, "12/15/2024,1.0.0.13"},
        {ownCopy, "01/02/2030,9.8.7.6"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        ProcessOptions options;
        options.workingDirectory = c.folder;
        // Started directly and not through Tool, because this test has to choose the working
        // directory.
        const ProcessResult installed = RunProcess(program, CommandLine("vdm-service", {"-D"}), options);
        EXPECT_EQ(installed.exitCode, 0) << installed.err;
        EXPECT_EQ(FileText(stored), c.version + "\n");
    }
}

TEST_F(DeviceCommandsTest, AddPrintsTheKeyNameAndTheDriverStartsTheDevice) {
    ASSERT_EQ(Tool({"-D"}).exitCode, 0);
    const ProcessResult added = Tool({"-a"});
    ASSERT_EQ(added.exitCode, 0) << added.err;
    // The whole output is compared, so the key name must stand alone on its line. The second
    // device takes the next number, 0001.
    EXPECT_EQ(added.out, "ROOT#MEDIA#0000\n");
    EXPECT_TRUE(InstanceKeyExists("ROOT#MEDIA#0000"));
    // The key is expected as soon as the tool returns, but the socket is waited for, because the
    // daemon starts the device in its own process.
    EXPECT_TRUE(WaitUntil([&] { return fs::exists(ControlSocket(vaudiod::kFirstDevice)); }));

    const ProcessResult second = Tool({"-a"});
    ASSERT_EQ(second.exitCode, 0) << second.err;
    EXPECT_EQ(second.out, "ROOT#MEDIA#0001\n");
}

TEST_F(DeviceCommandsTest, RemovesByKeyNameInAnyLetterCaseWithItsConfiguration) {
    ASSERT_EQ(Tool({"-D"}).exitCode, 0);
    ASSERT_EQ(Tool({"-a"}).exitCode, 0);
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(ControlSocket(vaudiod::kFirstDevice)); }));
    fs::create_directories(StorageFolder("ROOT#MEDIA#0000"));

    // The registry ignores case but a Linux folder name normally does not. Deleting
    // ROOT#MEDIA#0000 from this argument therefore needs the device's own spelling, not the one
    // typed.
    const ProcessResult removed = Tool({"-r", "root#media#0000"});
    EXPECT_EQ(removed.exitCode, 0) << removed.err;
    // Checked without waiting: the node must be gone by the time the tool has returned.
    EXPECT_FALSE(NodeExists(vaudiod::kFirstDevice));
    EXPECT_FALSE(InstanceKeyExists("ROOT#MEDIA#0000"));
    EXPECT_FALSE(fs::exists(StorageFolder("ROOT#MEDIA#0000")));
}

TEST_F(DeviceCommandsTest, RemovesOnlyTheDeviceNamedByItsInstanceIdInAnotherLetterCase) {
    ASSERT_EQ(Tool({"-D"}).exitCode, 0);
    ASSERT_EQ(Tool({"-a"}).exitCode, 0);
    ASSERT_EQ(Tool({"-a"}).exitCode, 0);
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(ControlSocket(vaudiod::kSecondDevice)); }));
    fs::create_directories(StorageFolder("ROOT#MEDIA#0000"));
    fs::create_directories(StorageFolder("ROOT#MEDIA#0001"));

    // The instance id form, with backslashes where the key name has #. The second of two devices
    // is named, so a removal that takes the first one it finds, or both, fails the checks below.
    const ProcessResult removed = Tool({"-r", "root\\Media\\0001"});
    EXPECT_EQ(removed.exitCode, 0) << removed.err;
    EXPECT_FALSE(NodeExists(vaudiod::kSecondDevice));
    EXPECT_FALSE(InstanceKeyExists("ROOT#MEDIA#0001"));
    EXPECT_FALSE(fs::exists(StorageFolder("ROOT#MEDIA#0001")));
    // The other device keeps its node, its configuration and its folder.
    EXPECT_TRUE(NodeExists(vaudiod::kFirstDevice));
    EXPECT_TRUE(InstanceKeyExists("ROOT#MEDIA#0000"));
    EXPECT_TRUE(fs::exists(StorageFolder("ROOT#MEDIA#0000")));
    EXPECT_TRUE(fs::exists(ControlSocket(vaudiod::kFirstDevice)));
}

TEST_F(DeviceCommandsTest, AllWithATrailingBlankIsAnIdAndRemovesNothing) {
    ASSERT_EQ(Tool({"-D"}).exitCode, 0);
    ASSERT_EQ(Tool({"-a"}).exitCode, 0);
    ASSERT_EQ(Tool({"-a"}).exitCode, 0);
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(ControlSocket(vaudiod::kSecondDevice)); }));
    fs::create_directories(StorageFolder("ROOT#MEDIA#0000"));

    const ProcessResult notAll = Tool({"-r", "all "});
    EXPECT_EQ(notAll.exitCode, 1) << notAll.err;
    // The two blanks after "all" are the argument's own and the message's, which shows that the
    // argument is not trimmed before it is compared or printed.
    EXPECT_NE(notAll.err.find("Did not find the Device all  to remove"), std::string::npos) << notAll.err;
    for (const char* instanceId : {vaudiod::kFirstDevice, vaudiod::kSecondDevice}) {
        EXPECT_TRUE(NodeExists(instanceId)) << instanceId;
    }
    EXPECT_TRUE(InstanceKeyExists("ROOT#MEDIA#0000"));
    EXPECT_TRUE(InstanceKeyExists("ROOT#MEDIA#0001"));
    EXPECT_TRUE(fs::exists(StorageFolder("ROOT#MEDIA#0000")));
}

TEST_F(DeviceCommandsTest, UnknownDeviceFailsAndTouchesNoConfiguration) {
    ASSERT_EQ(Tool({"-D"}).exitCode, 0);
    ASSERT_EQ(Tool({"-a"}).exitCode, 0);
    const ProcessResult missing = Tool({"-r", "ROOT#MEDIA#0099"});
    EXPECT_EQ(missing.exitCode, 1);
    // The key name was given with # but is reported with backslashes, so the tool turns it into an
    // instance id before it searches.
    EXPECT_NE(missing.err.find("Did not find the Device ROOT\\MEDIA\\0099 to remove"), std::string::npos)
        << missing.err;
    EXPECT_TRUE(InstanceKeyExists("ROOT#MEDIA#0000"));
}

TEST_F(DeviceCommandsTest, RemoveAllClearsEveryDeviceAndSucceedsWhenNoneIsLeft) {
    ASSERT_EQ(Tool({"-D"}).exitCode, 0);
    ASSERT_EQ(Tool({"-a"}).exitCode, 0);
    ASSERT_EQ(Tool({"-a"}).exitCode, 0);
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(ControlSocket(vaudiod::kSecondDevice)); }));

    EXPECT_EQ(Tool({"-r", "all"}).exitCode, 0);
    EXPECT_FALSE(NodeExists(vaudiod::kFirstDevice));
    EXPECT_FALSE(NodeExists(vaudiod::kSecondDevice));
    EXPECT_FALSE(InstanceKeyExists("ROOT#MEDIA#0000"));
    EXPECT_FALSE(InstanceKeyExists("ROOT#MEDIA#0001"));

    // With no device left "all" still succeeds, whereas a single id that matches nothing exits
    // with 1.
    EXPECT_EQ(Tool({"-r", "all"}).exitCode, 0);
    // Capitals are an id, not "all".
    EXPECT_EQ(Tool({"-r", "ALL"}).exitCode, 1);
}

}  // namespace
}  // namespace vdm::test
