// Removal through the request socket, as the device installation calls ask for it: at once without
// a client; with one, after query-remove, when it closes in time, or left pending (a restart
// needed) when it does not or the device refuses; finished when the driver starts again.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "platform/devices/device_interface.h"
#include "platform/devices/device_setup.h"
#include "platform/core/system_error.h"
#include "tests/reference/driver/driver_clients.h"
#include "tests/reference/driver/driver_fixture.h"
#include "tests/support/run_process.h"

namespace vdm::test::vaudiod {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::HandleEvent;
using platform::kDiNeedReboot;

// The tests play both sides of a removal: OpenClient holds the device's control socket as the
// service would, RequestRemoval asks as the installation calls would, and Notifications reads what
// the driver told the holder in between.
class VaudiodRemovalTest : public DriverTest {
protected:
    // The status starts at -1 so that an open which never sets it cannot pass for success.
    std::unique_ptr<MessageSocket> OpenClient() {
        std::int32_t status = -1;
        auto client = OpenControl(ControlSocket(kFirstDevice), status);
        EXPECT_TRUE(client);
        EXPECT_EQ(status, 0);
        return client;
    }

    // The notifications the handle received, skipping completions.
    static std::vector<std::int32_t> Notifications(MessageSocket& client, std::size_t count) {
        // Ends at the wanted count, or when 10 seconds bring no message. The list is then too
        // short and fails the caller's comparison instead of hanging the test. A notification
        // carries its event code in the header's status field.
        std::vector<std::int32_t> events;
        while (events.size() < count) {
            const auto message = client.Receive(10s);
            if (!message) break;
            if (message->header.type == MessageType::notification) events.push_back(message->header.status);
        }
        return events;
    }

    // The children must be collected before the removal, while the node that names them still
    // exists.
    void ExpectGone(const std::string& id, const std::vector<std::string>& children) {
        EXPECT_FALSE(NodeExists(id));
        EXPECT_FALSE(fs::exists(InterfaceFolder(id)));
        for (const std::string& child : children) EXPECT_FALSE(EnumDword(child, "State")) << child;
    }
};

TEST_F(VaudiodRemovalTest, WithoutAClientTheDeviceGoesAtOnce) {
    StartDaemon();
    AddRunningDevice(kFirstDevice);
    const auto children = NodeChildren(kFirstDevice);
    // No handle is open, so nothing delays the answer and the request can be made on the test's
    // own thread.
    const RemovalAnswer answer = RequestRemoval(kFirstDevice);
    ASSERT_TRUE(answer.answered) << Daemon().Log();
    EXPECT_EQ(answer.status, 0);
    EXPECT_EQ(answer.flags, 0u);
    ExpectGone(kFirstDevice, children);
    EXPECT_TRUE(Daemon().WaitForLog(std::string("removed ") + kFirstDevice));
}

TEST_F(VaudiodRemovalTest, AClientThatClosesOnQueryRemoveLetsTheRemovalComplete) {
    StartDaemon();
    // The second round adds the same device id again, which also shows that the first removal left
    // nothing in its way.
    for (const bool keepsListening : {false, true}) {
        SCOPED_TRACE(keepsListening ? "handle closed, notifications still wanted" : "socket closed");
        AddRunningDevice(kFirstDevice);
        const auto children = NodeChildren(kFirstDevice);
        auto client = OpenClient();
        // Asked on another thread, because the answer comes only once the client below lets go.
        auto removal = std::async(std::launch::async, [] { return RequestRemoval(kFirstDevice); });
        EXPECT_EQ(Notifications(*client, 1), (std::vector{static_cast<std::int32_t>(HandleEvent::queryRemove)}));
        // Still unanswered 200 ms after the notification was read: telling the client is not
        // enough, it has to close.
        EXPECT_EQ(removal.wait_for(200ms), std::future_status::timeout) << "the removal waits for the handle";
        if (keepsListening) {
            // Closes only the sending half. The driver takes that as the handle's closing, yet can
            // still send removeComplete over the other half; resetting the client would close
            // both.
            client->ShutdownSending();
        } else {
            client.reset();
        }
        const RemovalAnswer answer = removal.get();
        ASSERT_TRUE(answer.answered);
        EXPECT_EQ(answer.status, 0);
        EXPECT_EQ(answer.flags, 0u);
        ExpectGone(kFirstDevice, children);
        if (keepsListening) {
            // The driver sends the final event first and then closes its own end.
            EXPECT_EQ(Notifications(*client, 1),
                      (std::vector{static_cast<std::int32_t>(HandleEvent::removeComplete)}));
            EXPECT_TRUE(client->ClosedByPeer(5s));
        }
    }
}

TEST_F(VaudiodRemovalTest, ARefusedRemovalStaysPendingUntilTheDriverStartsAgain) {
    // A refusal can come from the daemon's command line or from a value on the one device; both
    // must end the same way.
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        bool refuseInRegistry;
    };
    const Case cases[] = {{"--refuse-removal", {"--refuse-removal"}, false},
                          {"RefuseRemoval value", {}, true}};
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        StartDaemon(each.arguments);
        AddRunningDevice(kFirstDevice);
        // Written while the device already runs, so the driver has to look at it when the removal
        // is asked for.
        if (each.refuseInRegistry) SetNodeDword(kFirstDevice, "Device Parameters", "RefuseRemoval", 1);
        auto client = OpenClient();

        // A refusal does not wait for the client, so this needs no second thread; the
        // notifications stay queued on the socket until they are read below.
        const RemovalAnswer answer = RequestRemoval(kFirstDevice);
        ASSERT_TRUE(answer.answered);
        EXPECT_EQ(answer.status, 0);
        // Status 0 with the restart flag means the request was accepted but not finished.
        EXPECT_EQ(answer.flags, kDiNeedReboot);
        EXPECT_EQ(Notifications(*client, 2), (std::vector{static_cast<std::int32_t>(HandleEvent::queryRemove),
                                                          static_cast<std::int32_t>(HandleEvent::queryRemoveFailed)}));
        // This mark is in the registry, so it survives the daemon and tells the next start what is
        // left to do.
        EXPECT_EQ(NodeDword(kFirstDevice, "", "RemovalPending"), 1u);
        // The device keeps running for its handle.
        client->SendRead(1, 1920);
        // Both notifications have been read already, so the next message is the answer to the
        // read.
        const auto read = client->Receive(10s);
        ASSERT_TRUE(read);
        EXPECT_EQ(read->header.status, 0);
        const std::string listed = RunProcess(BuiltProgram("vdm-vaudiod"), {"vdm-vaudiod", "list"}).out;
        EXPECT_NE(listed.find(std::string(kFirstDevice) + ": removal pending (running)"), std::string::npos) << listed;

        client.reset();
        const auto children = NodeChildren(kFirstDevice);
        EXPECT_EQ(StopDaemon(), 0);
        // Started with the same arguments: a refusal holds back the request, not the removal
        // finished at the start.
        StartDaemon(each.arguments);
        EXPECT_TRUE(Daemon().WaitForLog("its removal was pending")) << Daemon().Log();
        ExpectGone(kFirstDevice, children);
        // Stopped here so that the next case can start its own daemon.
        EXPECT_EQ(StopDaemon(), 0);
    }
}

TEST_F(VaudiodRemovalTest, AHandleKeptOpenPastTheTimeOutLeavesTheRemovalPending) {
    StartDaemon({"--removal-timeout-ms", "300"});
    AddRunningDevice(kFirstDevice);
    auto client = OpenClient();
    // Taken before the request, so the difference covers the driver's whole wait. Only the lower
    // bound is checked, as a busy machine may take longer.
    const auto start = std::chrono::steady_clock::now();
    const RemovalAnswer answer = RequestRemoval(kFirstDevice);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
    ASSERT_TRUE(answer.answered);
    EXPECT_EQ(answer.status, 0);
    EXPECT_EQ(answer.flags, kDiNeedReboot);
    // The last event tells the two outcomes apart: removePending for a handle kept too long,
    // queryRemoveFailed for a refusal.
    EXPECT_EQ(Notifications(*client, 2), (std::vector{static_cast<std::int32_t>(HandleEvent::queryRemove),
                                                      static_cast<std::int32_t>(HandleEvent::removePending)}));
    EXPECT_EQ(NodeDword(kFirstDevice, "", "RemovalPending"), 1u);
    EXPECT_TRUE(fs::exists(InterfaceFolder(kFirstDevice)));

    // The handle closing later does not complete it: the next start of the driver does.
    client.reset();
    const auto children = NodeChildren(kFirstDevice);
    EXPECT_EQ(StopDaemon(), 0);
    // Neither the closed handle nor the daemon's stop has finished the removal; the node goes only
    // with the next start.
    EXPECT_TRUE(NodeExists(kFirstDevice));
    StartDaemon();
    ExpectGone(kFirstDevice, children);
}

TEST_F(VaudiodRemovalTest, NodesThatAreNotRunningGoAtOnceAndUnknownIdsAreRefused) {
    StartDaemon();
    // Only the node is written and no device runs for it, so there is no handle to ask or wait
    // for.
    WriteNode(kSecondDevice, false);
    const RemovalAnswer notRunning = RequestRemoval("root\\media\\0001");  // case does not matter
    ASSERT_TRUE(notRunning.answered);
    EXPECT_EQ(notRunning.status, 0);
    EXPECT_EQ(notRunning.flags, 0u);
    EXPECT_FALSE(NodeExists(kSecondDevice));

    // In turn: a well-formed id without a node, one with a part missing, one that would climb out
    // of a folder if used as a path, and one with an empty part. Each gets an answer, so a bad id
    // does not stop the daemon either.
    for (const char* unknown : {"ROOT\\MEDIA\\0042", "ROOT\\MEDIA", "..\\..\\x", "ROOT\\\\0000"}) {
        const RemovalAnswer answer = RequestRemoval(unknown);
        ASSERT_TRUE(answer.answered) << unknown;
        EXPECT_EQ(answer.status, platform::kErrorNoSuchDevinst) << unknown;
    }
}

TEST_F(VaudiodRemovalTest, OnlyRootMayAskForARemoval) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run the request as another user";
    if (!fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "needs setpriv to run as another user";
    StartDaemon();
    AddRunningDevice(kFirstDevice);
    const fs::path socket = Root() / "run/vdm/vaudiod.sock";
    struct stat info{};
    ASSERT_EQ(stat(socket.c_str(), &info), 0);
    // The mask drops the file type bits; what remains is read and write for the owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // The test itself is root, so the request has to come from a separate process under another
    // user.
    const auto asNobody = [&] { return RunAsNobody(BuiltProgram("vdm_vaudiod_request_probe"), {kFirstDevice}); };
    // Connecting to a Unix socket needs write permission on it, so this attempt fails before the
    // driver hears of it.
    const ProcessResult blocked = asNobody();
    EXPECT_NE(blocked.out.find("cannot connect"), std::string::npos) << blocked.out << blocked.err;

    // Past the file mode, the driver still checks who is asking.
    fs::permissions(socket, fs::perms(0666));
    // The connection now succeeds, so the refusal comes as a status from the driver itself.
    const ProcessResult refused = asNobody();
    EXPECT_NE(refused.out.find("status=" + std::to_string(platform::kErrorAccessDenied)), std::string::npos)
        << refused.out << refused.err;
    EXPECT_TRUE(NodeExists(kFirstDevice));
    EXPECT_TRUE(fs::exists(InterfaceFolder(kFirstDevice)));
}

}  // namespace
}  // namespace vdm::test::vaudiod
