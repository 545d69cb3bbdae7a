// The daemon as the plug-and-play side: it follows the installed nodes of its hardware id in the
// registry, publishes each device (interface, endpoints, endpoint records) and takes it away again.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/devices/device_interface.h"
#include "tests/reference/driver/driver_clients.h"
#include "tests/reference/driver/driver_fixture.h"
#include "tests/support/run_process.h"

namespace vdm::test::vaudiod {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// symlink_status does not follow links, so a link to a socket does not count as one. A missing
// path gives false instead of an exception, which lets WaitUntil poll with these helpers.
bool IsSocket(const fs::path& path) { return fs::is_socket(fs::symlink_status(path)); }
bool IsFifo(const fs::path& path) { return fs::is_fifo(fs::symlink_status(path)); }

class VaudiodDevicesTest : public DriverTest {};

TEST_F(VaudiodDevicesTest, InstalledNodesGetTheirInterfaceEndpointsAndRecords) {
    // One node is found when the daemon starts and the other appears while it runs, so both ways
    // of discovering a device go through the same checks below.
    WriteNode(kFirstDevice);  // before the daemon starts
    StartDaemon();
    WriteNode(kSecondDevice);  // while it runs
    for (const std::string id : {kFirstDevice, kSecondDevice}) {
        SCOPED_TRACE(id);
        // The control socket is the sign that a device is up. The checks after it do not wait, so
        // the FIFOs and endpoint records have to be in place by the time the socket shows.
        ASSERT_TRUE(WaitUntil([&] { return IsSocket(ControlSocket(id)); })) << Daemon().Log();
        EXPECT_TRUE(IsFifo(PlaybackFifo(id)));
        EXPECT_TRUE(IsFifo(RecordingFifo(id)));
        struct stat info{};
        ASSERT_EQ(stat(PlaybackFifo(id).c_str(), &info), 0);
        // The mask removes the file type bits. The mode has to be exact: a FIFO narrowed by a
        // umask of 022 would show 0644 and fail.
        EXPECT_EQ(info.st_mode & 0777, 0666u) << "anyone may play into the device";

        const std::vector<std::string> children = NodeChildren(id);
        // The loop below indexes both children, so it must not run with fewer. Their order matters
        // as well: render first, then capture, as in `expected`.
        ASSERT_EQ(children.size(), 2u);
        EXPECT_TRUE(children[0].starts_with("SWD\\MMDEVAPI\\{0.0.0.00000000}.{")) << children[0];
        EXPECT_TRUE(children[1].starts_with("SWD\\MMDEVAPI\\{0.0.1.00000000}.{")) << children[1];
        const std::pair<std::string, fs::path> expected[] = {{"render", PlaybackFifo(id)},
                                                             {"capture", RecordingFifo(id)}};
        for (std::size_t index = 0; index < 2; ++index) {
            EXPECT_EQ(EnumDword(children[index], "State"), 1u);
            EXPECT_EQ(EnumString(children[index], "Direction"), expected[index].first);
            EXPECT_EQ(EnumString(children[index], "Stream"), expected[index].second.string());
            EXPECT_EQ(EnumString(children[index], "Parent"), id);
            // A missing description and an empty one both fail here.
            EXPECT_FALSE(EnumString(children[index], "DeviceDesc").value_or("").empty());
        }
    }
    // Only complete interface folders are ever visible under their names.
    std::vector<std::string> entries = FolderEntries(InterfaceClassFolder());
    // The folder listing is sorted to compare it with a fixed list. Comparing the whole list also
    // catches any additional entry, such as a half-built folder under another name.
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, (std::vector<std::string>{InterfaceFolder(kFirstDevice).filename().string(),
                                                 InterfaceFolder(kSecondDevice).filename().string()}));
    EXPECT_NE(NodeChildren(kFirstDevice), NodeChildren(kSecondDevice));
}

TEST_F(VaudiodDevicesTest, OnlyInstalledNodesOfItsHardwareIdStart) {
    StartDaemon();
    WriteNode("ROOT\\MEDIA\\0005", false);                      // registered, not installed
    WriteNode("ROOT\\MEDIA\\0006", true, "Root\\SomethingElse");  // another driver's
    WriteNode("ROOT\\MEDIA\\0007", true, "ROOT\\VIRTUALAUDIOQUORVANE");  // ids ignore case
    // This node is written last and awaited first. Without the wait, the checks that the other two
    // did not start could pass merely because the daemon had not looked yet.
    ASSERT_TRUE(WaitUntil([&] { return IsSocket(ControlSocket("ROOT\\MEDIA\\0007")); })) << Daemon().Log();
    EXPECT_FALSE(fs::exists(InterfaceFolder("ROOT\\MEDIA\\0005")));
    EXPECT_FALSE(fs::exists(InterfaceFolder("ROOT\\MEDIA\\0006")));
    EXPECT_TRUE(NodeChildren("ROOT\\MEDIA\\0006").empty());

    // The install step completes: the device starts.
    SetEnumString("ROOT\\MEDIA\\0005", "DriverVersion", "1.0.0.13");
    // The node has been there since before the wait above, so the daemon has to notice a changed
    // value in a known node, not only new nodes.
    EXPECT_TRUE(WaitUntil([&] { return IsSocket(ControlSocket("ROOT\\MEDIA\\0005")); })) << Daemon().Log();
}

TEST_F(VaudiodDevicesTest, ADeletedNodeKeyStopsItsDevice) {
    StartDaemon();
    AddRunningDevice(kFirstDevice);
    AddRunningDevice(kSecondDevice);
    // Read before the deletion, because the records are looked up through the node and their ids
    // are needed afterwards.
    const std::vector<std::string> children = NodeChildren(kFirstDevice);
    ASSERT_EQ(children.size(), 2u);
    std::int32_t status = -1;
    auto client = OpenControl(ControlSocket(kFirstDevice), status);
    ASSERT_TRUE(client);

    DeleteNodeKey(kFirstDevice);
    ASSERT_TRUE(WaitUntil([&] { return !fs::exists(InterfaceFolder(kFirstDevice)); })) << Daemon().Log();
    // The open handle hears that its device is gone, then the driver closes it.
    const auto notification = client->Receive(5s);
    ASSERT_TRUE(notification);
    EXPECT_EQ(notification->header.type, MessageType::notification);
    // In a notification the status field carries the handle event instead of an error code.
    EXPECT_EQ(notification->header.status, static_cast<std::int32_t>(platform::HandleEvent::removeComplete));
    // This comes after Receive because it waits for the end of the stream, which has to follow the
    // notification.
    EXPECT_TRUE(client->ClosedByPeer(5s));
    // The interface folder went first; the FIFOs and records may take a moment longer, so each has
    // a wait of its own.
    EXPECT_TRUE(WaitUntil([&] { return !fs::exists(PlaybackFifo(kFirstDevice).parent_path()); }));
    // Deleting the node removes the State values altogether, unlike stopping the daemon, which
    // keeps the records and sets State to 4.
    EXPECT_TRUE(WaitUntil([&] { return !EnumDword(children[0], "State") && !EnumDword(children[1], "State"); }))
        << "the endpoint records go with the node";
    EXPECT_TRUE(Daemon().WaitForLog(std::string("stopped ") + kFirstDevice));
    EXPECT_TRUE(IsSocket(ControlSocket(kSecondDevice))) << "the other device runs on";
}

TEST_F(VaudiodDevicesTest, SigtermStopsEveryDeviceAndARestartKeepsEndpointDescriptions) {
    StartDaemon();
    AddRunningDevice(kFirstDevice);
    AddRunningDevice(kSecondDevice);
    std::int32_t status = -1;
    auto client = OpenControl(ControlSocket(kSecondDevice), status);
    ASSERT_TRUE(client);
    // Child 0 is the render endpoint; at() throws if the device has published none.
    const std::string render = NodeChildren(kFirstDevice).at(0);
    // Stands for a name given by the user, which the restart below must not replace with the
    // default.
    SetEnumString(render, "DeviceDesc", "Studio feed");

    EXPECT_EQ(StopDaemon(), 0);
    EXPECT_TRUE(FolderEntries(InterfaceClassFolder()).empty()) << "every interface folder is removed";
    EXPECT_TRUE(FolderEntries(Root() / "run/vdm/endpoints").empty());
    // The open handle belongs to the second device, so this shows that shutting down also closes
    // devices with a client.
    EXPECT_TRUE(client->ClosedByPeer(5s));
    EXPECT_EQ(EnumDword(render, "State"), 4u) << "the endpoint stays known, not present\n" << Daemon().Log();
    EXPECT_TRUE(NodeExists(kFirstDevice)) << "stopping the driver removes no device";

    StartDaemon();
    ASSERT_TRUE(WaitUntil([&] { return IsSocket(ControlSocket(kFirstDevice)); }));
    // State goes from 1 (running) to 4 (daemon stopped) and back to 1 on the same record, which
    // also shows that the endpoint id survived the restart.
    EXPECT_EQ(EnumDword(render, "State"), 1u);
    EXPECT_EQ(EnumString(render, "DeviceDesc"), "Studio feed");
}

TEST_F(VaudiodDevicesTest, ADaemonKilledOutrightIsReplacedCleanly) {
    StartDaemon();
    AddRunningDevice(kFirstDevice);
    Daemon().Signal(SIGKILL);
    // The old process has to be gone first, since a second daemon on the same root refuses to
    // start.
    Daemon().WaitForExit();
    // Makes sure there are leftovers to replace; without them the rest would test an ordinary
    // start.
    ASSERT_TRUE(fs::exists(InterfaceFolder(kFirstDevice))) << "the killed daemon could not tidy up";

    StartDaemon();
    std::int32_t status = -1;
    // Waits for a connection rather than for the socket file, because the file left by the killed
    // daemon would pass that check before the new one listens.
    ASSERT_TRUE(WaitUntil([&] {
        auto client = OpenControl(ControlSocket(kFirstDevice), status);
        return client != nullptr;
    }));
    EXPECT_EQ(status, 0);
}

TEST_F(VaudiodDevicesTest, ASecondDaemonOnTheSameRootRefusesToStart) {
    StartDaemon();
    const ProcessResult second = RunProcess(BuiltProgram("vdm-vaudiod"), {"vdm-vaudiod"});
    EXPECT_EQ(second.exitCode, 1);
    // Other failures may exit with 1 as well, so the message is what shows that the start was
    // refused for the right reason.
    EXPECT_NE(second.err.find("another vdm-vaudiod runs on this system root"), std::string::npos) << second.err;
}

TEST_F(VaudiodDevicesTest, ListShowsEachDeviceWithItsStateInterfaceAndEndpoints) {
    const fs::path program = BuiltProgram("vdm-vaudiod");
    // No daemon has been started yet, so the list command has to work without one.
    EXPECT_EQ(RunProcess(program, {"vdm-vaudiod", "list"}).out, "no devices\n");

    StartDaemon();
    AddRunningDevice(kFirstDevice);
    // Gives the list a node that is registered but not installed, next to the running one.
    WriteNode(kSecondDevice, false);
    // The name changes after the device has started, so the list has to show the present value and
    // not the one published at the start.
    SetEnumString(NodeChildren(kFirstDevice).at(1), "DeviceDesc", "Processed mic");

    const ProcessResult running = RunProcess(program, {"vdm-vaudiod", "list"});
    EXPECT_EQ(running.exitCode, 0) << running.err;
    const std::string& out = running.out;
    // The test covers three states: running and not installed here, then "installed, not running"
    // for this same device once the daemon has stopped.
    EXPECT_NE(out.find(std::string(kFirstDevice) + ": running\n"), std::string::npos) << out;
    EXPECT_NE(out.find("  interface: " + InterfaceFolder(kFirstDevice).filename().string() + "\n"), std::string::npos)
        << out;
    EXPECT_NE(out.find("  recording: \"Processed mic\" " + RecordingFifo(kFirstDevice).string() + "\n"),
              std::string::npos)
        << "the description as it is now: " << out;
    EXPECT_NE(out.find("  playback: \""), std::string::npos) << out;
    EXPECT_NE(out.find(std::string(kSecondDevice) + ": not installed\n"), std::string::npos) << out;

    EXPECT_EQ(StopDaemon(), 0);
    const std::string stopped = RunProcess(program, {"vdm-vaudiod", "list"}).out;
    EXPECT_NE(stopped.find(std::string(kFirstDevice) + ": installed, not running\n"), std::string::npos) << stopped;
    // The interface folder goes when the daemon stops, while the node stays, so the device is
    // still listed but without an interface.
    EXPECT_NE(stopped.find("  interface: (none)\n"), std::string::npos) << stopped;
}

}  // namespace
}  // namespace vdm::test::vaudiod
