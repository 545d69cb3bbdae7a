// The audio loop's check after a failed transfer, with the device streaming through the real
// reference driver: a removal request cancels the transfer and the check lets the removal go ahead;
// a refused removal leaves the device to be opened again; a stop or a reload ends or keeps the loop
// without waiting; a passing failure keeps the file.
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/devices/device_setup.h"
#include "platform/devices/standin/wire_protocol.h"
#include "service/driver/check_removed.h"
#include "service/driver/driver.h"
#include "tests/reference/driver/driver_clients.h"
#include "tests/service/driver/driver_io_fixture.h"

namespace vdm::test {
namespace {

using namespace std::chrono_literals;
using platform::TransferDirection;
using service::RemovalState;

constexpr const char* kInstanceName = "Studio Mic";
constexpr const char* kRemovedLine = "Audio driver has been removed for Studio Mic";
constexpr const char* kCancelledLine = "Audio driver has been tried removed, but cancelled for Studio Mic";
constexpr const char* kGoneLine = "Audio driver has gone away for Studio Mic";

// What the check sees of a processing instance.
class Instance final : public service::IRemovalCheckSubject {
public:
    service::CDriver& Driver() override { return driver; }
    bool StopRequested() const override { return stop; }
    bool ReloadRequested() const override { return reload; }
    std::string InstanceName() const override { return kInstanceName; }

    service::CDriver driver;
    std::atomic<bool> stop{false};
    std::atomic<bool> reload{false};
};

class CheckRemovedTest : public DriverIoTest {
protected:
    void StartDevice(const std::vector<std::string>& daemonArguments) {
        StartDaemon(daemonArguments);
        AddRunningDevice(vaudiod::kFirstDevice);
        Open();
    }
    // As the instance thread opens: the closing flag cleared, the file stored, its removal watched.
    void Open() {
        auto file = OpenControlFile(vaudiod::kFirstDevice);
        ASSERT_TRUE(file);
        instance_.driver.ClearClosing();
        instance_.driver.Attach(std::move(file));
        instance_.driver.WatchRemoval();
        ASSERT_EQ(instance_.driver.State(), RemovalState::open);
    }

    // The audio loop: a read and a write per chunk until the check after a failure ends it.
    std::future<void> StartAudioLoop() {
        return std::async(std::launch::async, [this] {
            std::vector<std::uint8_t> chunk(kChunkBytes);
            for (;;) {
                if (instance_.driver.Transfer(TransferDirection::read, chunk) &&
                    instance_.driver.Transfer(TransferDirection::write, chunk)) {
                    ++chunks_;
                } else if (service::CheckRemoved(instance_)) {
                    return;
                }
            }
        });
    }

    // Waits until the loop has moved a few chunks: the removal then meets a transfer in flight.
    void WaitForStreaming() {
        EXPECT_TRUE(WaitUntil([&] { return chunks_ >= 3; })) << "the loop does not stream: " << Daemon().Log();
    }

    std::atomic<int> chunks_{0};
    Instance instance_;
};

TEST_F(CheckRemovedTest, ADeviceRemovedWhileStreamingEndsTheLoopAndIsLoggedRemoved) {
    StartDevice({});
    auto loop = StartAudioLoop();
    WaitForStreaming();

    // The removal waits for the handle, which the loop's check closes.
    const vaudiod::RemovalAnswer answer = vaudiod::RequestRemoval(vaudiod::kFirstDevice);
    ASSERT_EQ(loop.wait_for(20s), std::future_status::ready) << Daemon().Log();
    loop.get();
    ASSERT_TRUE(answer.answered);
    EXPECT_EQ(answer.status, 0);
    EXPECT_EQ(answer.flags, 0u) << "the removal completed without a restart";
    EXPECT_FALSE(NodeExists(vaudiod::kFirstDevice));

    EXPECT_FALSE(instance_.driver.IsOpen());
    EXPECT_EQ(instance_.driver.State(), RemovalState::removed);
    EXPECT_TRUE(Logged(kRemovedLine)) << ::testing::PrintToString(log_.Messages());
    EXPECT_FALSE(Logged(kCancelledLine));
    const auto entries = log_.Entries();
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.back().severity, static_cast<int>(log::Severity::info));
}

TEST_F(CheckRemovedTest, ARefusedRemovalIsLoggedCancelledAndTheFileOpensAgain) {
    StartDevice({"--refuse-removal"});
    auto loop = StartAudioLoop();
    WaitForStreaming();

    const vaudiod::RemovalAnswer answer = vaudiod::RequestRemoval(vaudiod::kFirstDevice);
    ASSERT_TRUE(answer.answered);
    EXPECT_NE(answer.flags & platform::kDiNeedReboot, 0u);
    ASSERT_EQ(loop.wait_for(20s), std::future_status::ready) << Daemon().Log();
    loop.get();
    EXPECT_FALSE(instance_.driver.IsOpen());
    EXPECT_EQ(instance_.driver.State(), RemovalState::removalCancelled);
    EXPECT_TRUE(Logged(kCancelledLine))
        << ::testing::PrintToString(log_.Messages());
    EXPECT_FALSE(Logged(kRemovedLine));

    // The instance's next open finds the same device, which streams on.
    EXPECT_TRUE(NodeExists(vaudiod::kFirstDevice));
    Open();
    std::vector<std::uint8_t> chunk(kChunkBytes);
    EXPECT_TRUE(instance_.driver.Transfer(TransferDirection::read, chunk));
    EXPECT_TRUE(instance_.driver.Transfer(TransferDirection::write, chunk));
}

// The driver's process ends while the device streams (killed, crashed, restarted): the transfers
// fail for good, which the check takes as the device's removal. The loop ends with one line, and the
// device streams again through a new handle once the driver is back.
TEST_F(CheckRemovedTest, TheDriverProcessEndingWhileStreamingEndsTheLoopAsARemoval) {
    StartDevice({});
    auto loop = StartAudioLoop();
    WaitForStreaming();

    Daemon().Signal(SIGKILL);
    ASSERT_TRUE(Daemon().WaitForExit());
    const bool ended = loop.wait_for(10s) == std::future_status::ready;
    if (!ended) {
        // Spinning on the dead handle: end it as a stop does, so that the test can go on.
        instance_.stop = true;
        instance_.driver.Cancel();
    }
    loop.get();
    EXPECT_TRUE(ended) << "the loop goes on with the driver gone";
    EXPECT_FALSE(instance_.driver.IsOpen());
    EXPECT_EQ(log_.Messages(), std::vector<std::string>{kGoneLine});

    StartDaemon({});
    ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(ControlSocket(vaudiod::kFirstDevice)); }))
        << Daemon().Log();
    Open();
    std::vector<std::uint8_t> chunk(kChunkBytes);
    EXPECT_TRUE(instance_.driver.Transfer(TransferDirection::read, chunk));
    EXPECT_TRUE(instance_.driver.Transfer(TransferDirection::write, chunk));
}

// An instance asked to stop or reload cancels its driver while a read waits in it: the read ends,
// the check closes the file and answers at once, without waiting for a removal or logging one.
TEST_F(CheckRemovedTest, StopOrReloadDuringAPendingReadAnswersWithoutWaiting) {
    struct Case {
        bool stop;
        bool reload;
        bool loopEnds;
    };
    const Case cases[] = {{true, false, true}, {false, true, false}, {true, true, true}};
    StartDaemon({});
    AddRunningDevice(vaudiod::kFirstDevice);
    for (const Case& test : cases) {
        Open();
        instance_.stop = false;
        instance_.reload = false;
        std::vector<std::uint8_t> large(platform::stand_in::kMaximumPayload);
        auto read = std::async(std::launch::async,
                               [&] { return instance_.driver.Transfer(TransferDirection::read, large); });
        std::this_thread::sleep_for(30ms);
        instance_.stop = test.stop;
        instance_.reload = test.reload;
        instance_.driver.Cancel();
        EXPECT_FALSE(read.get());
        EXPECT_EQ(service::CheckRemoved(instance_), test.loopEnds) << "stop " << test.stop << ", reload " << test.reload;
        EXPECT_FALSE(instance_.driver.IsOpen());
        EXPECT_EQ(instance_.driver.State(), RemovalState::open);
    }
    EXPECT_EQ(log_.Count(), 0u) << ::testing::PrintToString(log_.Messages());
}

TEST_F(CheckRemovedTest, AFailureWithTheFileOpenAndNoCancellationIsPassing) {
    StartDevice({"--free-run"});
    std::vector<std::uint8_t> odd(kChunkBytes + 2);
    ASSERT_FALSE(instance_.driver.Transfer(TransferDirection::read, odd));
    EXPECT_FALSE(service::CheckRemoved(instance_));
    EXPECT_TRUE(instance_.driver.IsOpen());
    std::vector<std::uint8_t> chunk(kChunkBytes);
    EXPECT_TRUE(instance_.driver.Transfer(TransferDirection::read, chunk));
    EXPECT_EQ(log_.Count(), 0u);
}

}  // namespace
}  // namespace vdm::test
