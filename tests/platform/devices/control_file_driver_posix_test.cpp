// The platform's device calls against the real reference driver, vdm-vaudiod, in the test's own
// system root: the package installed from the build, a node created and removed as the device
// commands do it, its control file opened, read, written, cancelled and told of the removal.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/devices/control_file.h"
#include "platform/devices/device_interface.h"
#include "platform/devices/device_setup.h"
#include "platform/devices/standin/wire_protocol.h"
#include "platform/registry/registry.h"
#include "platform/core/system_error.h"
#include "tests/platform/devices/device_fixture.h"
#include "tests/platform/devices/handle_events.h"
#include "tests/platform/devices/vaudiod_process.h"
#include "tests/support/run_process.h"

namespace vdm::test {
namespace {

using namespace platform;
using namespace std::chrono_literals;

// The tests multiply this by four for the byte count, so a usual chunk is 1920 bytes.
constexpr std::uint32_t kFrames = 480;

// Interface arrivals and removals as they came.
class InterfaceLog {
public:
    // The callback keeps a pointer to this log, so the log has to outlive the registration. It
    // takes the lock because events may come on another thread than the one that waits.
    InterfaceNotification::Callback Callback() {
        return [this](InterfaceEvent event, const std::string& link) {
            const std::lock_guard lock(mutex_);
            (event == InterfaceEvent::arrival ? arrived_ : removed_).push_back(link);
            // Waiters for arrivals and for removals share one condition variable; waking just one
            // could wake the wrong one and leave the other asleep until its time runs out.
            changed_.notify_all();
        };
    }
    std::string WaitForArrival() { return WaitIn(arrived_); }
    std::string WaitForRemoval() { return WaitIn(removed_); }

private:
    // Takes the oldest link out of the list, so each event answers one wait. The predicate also
    // sees events that came before the call. After 20 seconds without one the result is an empty
    // string, which callers have to check or compare.
    std::string WaitIn(std::vector<std::string>& links) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, 20s, [&] { return !links.empty(); });
        if (links.empty()) return {};
        std::string link = links.front();
        links.erase(links.begin());
        return link;
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> arrived_;
    std::vector<std::string> removed_;
};

class DriverTest : public DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        // A skip leaves SetUp and the test body does not run, but TearDown still does, so it has
        // to cope with a registration and a driver that were never made.
        if (geteuid() != 0) GTEST_SKIP() << "needs root: the driver store and the device tree are root's";
        if (!VaudiodBuilt()) GTEST_SKIP() << "vdm-vaudiod is not built";
        inf_ = BuiltProgram("VirtualAudioQuorvane.inf");
        ASSERT_TRUE(InstallDriverPackage(inf_));
        // Registering comes before any node is created, so the arrival that StartDevice waits for
        // cannot be missed.
        auto registration = InterfaceNotification::Register(kControlClass, interfaces_.Callback());
        ASSERT_TRUE(registration);
        registration_ = std::move(*registration);
    }
    void TearDown() override {
        // The callback is withdrawn before the driver process is released, and both go before the
        // base class takes down what they were built on.
        registration_.reset();
        driver_.reset();
        DeviceTest::TearDown();
    }

    // Starts the driver with `arguments`, makes a node and waits for its interface.
    void StartDevice(const std::vector<std::string>& arguments = {"--free-run"}) {
        // The driver process is started before the node is created. A failed assertion in this
        // helper returns only from the helper, so the tests find out through their own checks on
        // what they open.
        driver_ = std::make_unique<VaudiodProcess>(arguments);
        const auto id = CreateNode(inf_);
        ASSERT_TRUE(id) << id.error();
        instanceId_ = *id;
        link_ = interfaces_.WaitForArrival();
        ASSERT_FALSE(link_.empty()) << "no interface came: " << driver_->Log();
        // Four characters of prefix are skipped; the 15 after them name the node. The number 0000
        // is expected because each test starts without other nodes.
        EXPECT_EQ(link_.substr(4, 15), "ROOT#MEDIA#0000");
        // The size is asked for first and handed to the list call. The whole list is compared, so
        // a second interface would fail here as well.
        EXPECT_EQ(DeviceInterfaceList(kControlClass, *DeviceInterfaceListSize(kControlClass)),
                  std::vector<std::string>{link_});
    }

    // A function that returns a value cannot use the fatal assertions, so a failure is recorded
    // here and null returned; the callers assert on the pointer before using it. The error is read
    // only when the check fails, as a result with a value has none.
    std::unique_ptr<ControlFile> Open() {
        auto file = ControlFile::Open(link_ + "\\Control");
        EXPECT_TRUE(file) << file.error();
        return file ? std::move(*file) : nullptr;
    }

    // The node counts as present while its key can be opened for reading; a failure of any kind to
    // open it gives false.
    bool NodeExists() const {
        RegistryKey key;
        return RegistryKey::Root(RegistryHive::localMachine)
                   .Open(std::string(stand_in::kEnumKey) + "\\" + instanceId_, kKeyRead, key) == kErrorSuccess;
    }

    std::filesystem::path inf_;
    // Declared before the registration, so it is destroyed after it, even where TearDown has not
    // released the registration.
    InterfaceLog interfaces_;
    std::unique_ptr<InterfaceNotification> registration_;
    std::unique_ptr<VaudiodProcess> driver_;
    std::string instanceId_;
    std::string link_;
};

TEST_F(DriverTest, TheControlFileIsExclusive) {
    StartDevice();
    std::unique_ptr<ControlFile> file = Open();
    ASSERT_TRUE(file);
    EXPECT_EQ(CodeOf(ControlFile::Open(link_ + "\\Control")), kErrorSharingViolation);
    file.reset();
    // Once the driver has seen the close the file opens again.
    SystemResult<std::unique_ptr<ControlFile>> again = std::unexpected(kErrorSharingViolation);
    // The loop starts because the result is preset to a sharing violation, and it repeats only on
    // that code. Any other error ends it at once and is reported below. The waits add up to about
    // five seconds at most.
    for (int attempt = 0; attempt < 500 && !again && again.error() == kErrorSharingViolation; ++attempt) {
        std::this_thread::sleep_for(10ms);
        again = ControlFile::Open(link_ + "\\Control");
    }
    EXPECT_TRUE(again) << again.error();
}

TEST_F(DriverTest, ReadsAndWritesMoveWholeChunks) {
    StartDevice();
    std::unique_ptr<ControlFile> file = Open();
    ASSERT_TRUE(file);
    // One buffer serves both directions, so each write sends what the read before it brought.
    std::vector<std::uint8_t> chunk(kFrames * 4);
    ManualResetEvent done;
    for (int round = 0; round < 5; ++round) {
        for (const TransferDirection direction : {TransferDirection::read, TransferDirection::write}) {
            // The event stays set until it is reset; without this, the check after a later
            // transfer would pass on the signal of an earlier one.
            done.Reset();
            ASSERT_TRUE(file->StartTransfer(direction, chunk, done));
            EXPECT_EQ(file->TransferResult(), kFrames * 4);
            EXPECT_TRUE(done.IsSet());
        }
    }
    // A size that is no whole number of samples fails.
    std::vector<std::uint8_t> odd(kFrames * 4 + 2);
    for (const TransferDirection direction : {TransferDirection::read, TransferDirection::write}) {
        done.Reset();
        const auto started = file->StartTransfer(direction, odd, done);
        // The refusal may come when the transfer is started or only with its result, and both
        // count. The size is 1922 bytes, which is 480 groups of four and half a group.
        const SystemError code = started ? CodeOf(file->TransferResult()) : started.error();
        EXPECT_EQ(code, kErrorInvalidParameter);
    }
}

TEST_F(DriverTest, CancellingEndsAPendingReadAtOnce) {
    StartDevice({});  // paced by the clock: a long read stays pending
    std::unique_ptr<ControlFile> file = Open();
    ASSERT_TRUE(file);
    std::vector<std::uint8_t> chunk(stand_in::kMaximumPayload);
    ManualResetEvent done;
    ASSERT_TRUE(file->StartTransfer(TransferDirection::read, chunk, done));
    // Cancelling from another thread shows that it is not tied to the thread that started the
    // read. After the join CancelAll has returned, so the event must already be set, with no
    // further waiting.
    std::thread([&] { file->CancelAll(); }).join();
    EXPECT_TRUE(done.IsSet());
    EXPECT_EQ(CodeOf(file->TransferResult()), kErrorOperationAborted);
    // The file goes on working.
    std::vector<std::uint8_t> small(kFrames * 4);
    // The cancelled read left the event set, so it is cleared before the next transfer uses it.
    done.Reset();
    ASSERT_TRUE(file->StartTransfer(TransferDirection::read, small, done));
    EXPECT_EQ(file->TransferResult(), kFrames * 4);
}

TEST_F(DriverTest, RemovalAsksTheOpenHandleThenCompletes) {
    StartDevice();
    std::unique_ptr<ControlFile> file = Open();
    ASSERT_TRUE(file);
    HandleEvents handle;
    ASSERT_TRUE(file->RegisterHandleNotification(handle.Callback()));

    // The removal blocks until the handle is closed, so it needs a thread of its own while this
    // one plays the handle's owner. The async policy matters: a deferred call would not start
    // until get().
    auto removal = std::async(std::launch::async, [&] { return RemoveNode(instanceId_); });
    ASSERT_TRUE(handle.WaitFor(HandleEvent::queryRemove)) << driver_->Log();
    // Waiting for zero seconds only asks for the state: still running, although the query has
    // already been delivered.
    EXPECT_EQ(removal.wait_for(0s), std::future_status::timeout) << "the removal waits for the handle";
    // Closing is what lets the removal go on. The object itself is kept until the end of the test,
    // since its notification still has to deliver removeComplete.
    file->Close();
    const auto flags = removal.get();
    ASSERT_TRUE(flags) << flags.error();
    EXPECT_EQ(*flags, 0u);
    EXPECT_TRUE(handle.WaitFor(HandleEvent::removeComplete));
    EXPECT_EQ(interfaces_.WaitForRemoval(), link_);
    EXPECT_FALSE(NodeExists());
    EXPECT_EQ(PresentNodes(), std::vector<std::string>{});
    file.reset();
}

TEST_F(DriverTest, ARemovalWithoutAnOpenHandleGoesAtOnce) {
    StartDevice();
    // This runs on the test's own thread: nobody would be left to close a handle, so a removal
    // that waited for one would hang here.
    const auto flags = RemoveNode(instanceId_);
    ASSERT_TRUE(flags) << flags.error();
    EXPECT_EQ(*flags, 0u);
    EXPECT_EQ(interfaces_.WaitForRemoval(), link_);
    EXPECT_FALSE(NodeExists());
}

TEST_F(DriverTest, ARefusedRemovalStaysPendingAndAsksForARestart) {
    StartDevice({"--free-run", "--refuse-removal"});
    std::unique_ptr<ControlFile> file = Open();
    ASSERT_TRUE(file);
    HandleEvents handle;
    ASSERT_TRUE(file->RegisterHandleNotification(handle.Callback()));
    // The handle stays open during this call, yet it can run on this thread, because the refusal
    // ends the removal instead of leaving it waiting for a close.
    const auto flags = RemoveNode(instanceId_);
    ASSERT_TRUE(flags) << flags.error();
    // A refused removal is still a successful call; the difference lies in the restart flag, so
    // callers have to look at the flags and not just at the result.
    EXPECT_NE(*flags & kDiNeedReboot, 0u);
    // The node's key is opened next, so the test stops here if the node is gone.
    ASSERT_TRUE(NodeExists());
    RegistryKey key;
    ASSERT_EQ(RegistryKey::Root(RegistryHive::localMachine)
                  .Open(std::string(stand_in::kEnumKey) + "\\" + instanceId_, kKeyRead, key),
              kErrorSuccess);
    std::uint32_t pending = 0;
    // The size goes in as the room available, the four bytes of the number; the null argument
    // before it leaves the value's type unasked.
    std::uint32_t size = sizeof pending;
    EXPECT_EQ(key.QueryValue(stand_in::kRemovalPendingValue, nullptr, &pending, &size), kErrorSuccess);
    EXPECT_EQ(pending, 1u);
    for (const HandleEvent event : handle.Events()) EXPECT_NE(event, HandleEvent::removeComplete);
    // The device still runs for the handle that kept it.
    std::vector<std::uint8_t> chunk(kFrames * 4);
    ManualResetEvent done;
    ASSERT_TRUE(file->StartTransfer(TransferDirection::read, chunk, done));
    EXPECT_EQ(file->TransferResult(), kFrames * 4);
}

TEST_F(DriverTest, ADriverThatDiesFailsThePendingRead) {
    // Without the free-run argument the large read is still pending when the driver is killed, so
    // the failure has to come through TransferResult and not through the start.
    StartDevice({});
    std::unique_ptr<ControlFile> file = Open();
    ASSERT_TRUE(file);
    std::vector<std::uint8_t> chunk(stand_in::kMaximumPayload);
    ManualResetEvent done;
    ASSERT_TRUE(file->StartTransfer(TransferDirection::read, chunk, done));
    driver_->Kill();
    // The wait has to end by itself with the code for a vanished device, as no driver is left to
    // answer the read.
    EXPECT_EQ(CodeOf(file->TransferResult()), kErrorDevNotExist);
}

TEST_F(DriverTest, ANodeWhoseDriverDiedGoesAtOnce) {
    StartDevice();
    // The node was made while the driver ran and outlives its process, so RemoveNode has to deal
    // with a node that nobody serves.
    driver_->Kill();
    // A stale socket file of a dead driver refuses connections: the node goes at once.
    const auto flags = RemoveNode(instanceId_);
    ASSERT_TRUE(flags) << flags.error();
    EXPECT_EQ(*flags, 0u);
    EXPECT_FALSE(NodeExists());
}

}  // namespace
}  // namespace vdm::test
