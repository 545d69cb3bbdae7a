// The daemon under the platform layer's own calls, as the service uses it: the driver package and
// a node installed through the device installation calls, the interface found through the
// configuration manager's list, transfers through the control file, and a removal through
// DIF_REMOVE that the open handle lets complete.
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "platform/devices/control_file.h"
#include "platform/devices/device_interface.h"
#include "platform/devices/device_setup.h"
#include "platform/core/event.h"
#include "platform/core/guid.h"
#include "platform/core/system_error.h"
#include "tests/reference/driver/driver_clients.h"
#include "tests/reference/driver/driver_fixture.h"
#include "tests/support/run_process.h"

namespace vdm::test::vaudiod {
namespace {

using namespace platform;
using namespace std::chrono_literals;

// Parsed once, before the tests run; the dereference relies on the text being a well-formed GUID.
const Guid kInterfaceClass = *ParseGuid(kInterfaceClassText);

// Threads of this process under the real-time FIFO policy.
std::size_t RealTimeThreads() {
    std::size_t count = 0;
    std::error_code error;
    // Each entry is named by a thread id, which sched_getscheduler takes like a process id. A
    // folder that cannot be opened gives an empty loop and so zero, and a thread that has ended by
    // the time it is asked about is not counted.
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        if (sched_getscheduler(static_cast<pid_t>(std::stoi(task.path().filename().string()))) == SCHED_FIFO) ++count;
    }
    return count;
}

class VaudiodPlatformTest : public DriverTest {
protected:
    // Installs the package and one node the way the device commands do; its instance id.
    std::string InstallDevice() {
        // The checks here are EXPECT because a fatal assertion needs a void function. The early
        // returns give an empty id instead, which the test's comparison with kFirstDevice then
        // catches.
        const auto infClass = ReadInfClass(BuiltProgram("VirtualAudioQuorvane.inf"));
        EXPECT_TRUE(infClass);
        if (!infClass) return {};
        EXPECT_EQ(infClass->className, "MEDIA");
        EXPECT_EQ(ToString(infClass->classGuid), "{4D36E96C-E325-11CE-BFC1-08002BE10318}");
        EXPECT_TRUE(InstallDriverPackage(BuiltProgram("VirtualAudioQuorvane.inf")));
        // An element starts in an empty set, gets its hardware id, is registered and only then
        // installed, so the id that ties it to the package is in place before the last two steps.
        auto set = DeviceInfoSet::CreateEmpty(infClass->classGuid);
        EXPECT_TRUE(set);
        if (!set) return {};
        const auto element = set->CreateElement(infClass->className, infClass->classGuid);
        EXPECT_TRUE(element);
        EXPECT_TRUE(set->SetHardwareId(*element, "Root\\VirtualAudioQuorvane"));
        EXPECT_TRUE(set->RegisterElement(*element));
        EXPECT_TRUE(set->InstallElement(*element));
        return set->InstanceId(*element).value_or("");
    }

    static std::vector<std::string> PresentInterfaces() {
        // The size is asked for first because the list call needs it. A failure of either call
        // reads as no interfaces, so a caller that polls simply asks again.
        const auto size = DeviceInterfaceListSize(kInterfaceClass);
        if (!size) return {};
        return DeviceInterfaceList(kInterfaceClass, *size).value_or(std::vector<std::string>{});
    }

    static SystemResult<std::uint32_t> Transfer(ControlFile& file, TransferDirection direction,
                                                std::vector<std::uint8_t>& bytes) {
        ManualResetEvent done;
        // A transfer refused at the start returns its error at once, since its event might never
        // be set. One that has started is waited for here, which keeps the event and the caller's
        // buffer alive while it runs.
        if (auto started = file.StartTransfer(direction, bytes, done); !started) {
            return std::unexpected(started.error());
        }
        EXPECT_TRUE(done.Wait(20s));
        return file.TransferResult();
    }
};

TEST_F(VaudiodPlatformTest, InstalledDeviceServesTheControlFileAndGoesOnRemoval) {
    StartDaemon();
    const std::string instanceId = InstallDevice();
    ASSERT_EQ(instanceId, kFirstDevice);
    ASSERT_TRUE(WaitUntil([] { return !PresentInterfaces().empty(); })) << Daemon().Log();
    const std::vector<std::string> links = PresentInterfaces();
    ASSERT_EQ(links.size(), 1u);
    // The link is the instance id with # in place of each backslash, followed by the interface
    // class in braces.
    EXPECT_EQ(links[0], "\\\\?\\ROOT#MEDIA#0000#{93418DE0-1974-4DB0-823F-6F2E6EE6B073}");

    // Counted before the open, so that the check below sees exactly one more thread whatever else
    // the process runs.
    const std::size_t realTimeBefore = RealTimeThreads();
    auto file = ControlFile::Open(links[0] + "\\Control");
    ASSERT_TRUE(file) << file.error();
    if (geteuid() == 0) {
        // The file's reader, which completes the transfers, runs at time-critical priority.
        EXPECT_TRUE(WaitUntil([&] { return RealTimeThreads() == realTimeBefore + 1; }, 5s));
    }
    // The first handle is still open, so this shows that the control file admits one holder at a
    // time.
    const auto second = ControlFile::Open(links[0] + "\\Control");
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), kErrorSharingViolation);

    // 480 samples of four bytes, 1920 in all. A failed transfer becomes 0 through value_or and so
    // cannot match the size.
    std::vector<std::uint8_t> chunk(480 * 4);
    EXPECT_EQ(Transfer(**file, TransferDirection::read, chunk).value_or(0), chunk.size());
    // Opened before the write, so that the FIFO has a reader when the samples come out of it.
    FifoReader recording(RecordingFifo(kFirstDevice));
    std::vector<std::uint8_t> written = SampleBytes(Ramp(480));
    EXPECT_EQ(Transfer(**file, TransferDirection::write, written).value_or(0), written.size());
    EXPECT_EQ(recording.Read(written.size(), 5s), SampleBytes(Ramp(480)));
    // Six bytes are one and a half four-byte samples, and a transfer must hold whole ones.
    std::vector<std::uint8_t> odd(6);
    const auto oddResult = Transfer(**file, TransferDirection::read, odd);
    ASSERT_FALSE(oddResult);
    EXPECT_EQ(oddResult.error(), kErrorInvalidParameter);

    // The largest payload, so that the read is still under way when it is cancelled. A cancelled
    // transfer still sets its event, and only its result tells it from a finished one.
    std::vector<std::uint8_t> longRead(stand_in::kMaximumPayload);
    ManualResetEvent done;
    ASSERT_TRUE((*file)->StartTransfer(TransferDirection::read, longRead, done));
    (*file)->CancelAll();
    EXPECT_TRUE(done.Wait(20s));
    const auto cancelled = (*file)->TransferResult();
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error(), kErrorOperationAborted);

    // The service's part in a removal: close the handle on query-remove, keep listening.
    std::mutex mutex;
    // The callback may run on another thread: the list is shared under the mutex, and the two
    // events wake the test.
    std::vector<HandleEvent> events;
    ManualResetEvent queried;
    ManualResetEvent completed;
    ASSERT_TRUE((*file)->RegisterHandleNotification([&](HandleEvent event) {
        const std::lock_guard lock(mutex);
        events.push_back(event);
        if (event == HandleEvent::queryRemove) queried.Set();
        if (event == HandleEvent::removeComplete) completed.Set();
    }));
    auto set = DeviceInfoSet::PresentWithInterface(kInterfaceClass);
    ASSERT_TRUE(set);
    ASSERT_EQ(set->InstanceId(0).value_or(""), kFirstDevice);
    // The removal waits for the open handle, so it runs on its own thread; called here, it would
    // keep the test from ever reaching Close.
    auto removal = std::async(std::launch::async, [&] { return set->RemoveElementGlobally(0); });
    ASSERT_TRUE(queried.Wait(20s));
    (*file)->Close();
    EXPECT_TRUE(removal.get());
    // Flags that cannot be read count as a restart needed, which fails the check.
    EXPECT_EQ(set->InstallFlags(0).value_or(kDiNeedReboot) & kDiNeedReboot, 0u);
    // This arrives after Close, so the registration outlasts the handle's closing.
    EXPECT_TRUE(completed.Wait(20s));
    {
        const std::lock_guard lock(mutex);
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.front(), HandleEvent::queryRemove);
    }
    EXPECT_FALSE(NodeExists(kFirstDevice));
    EXPECT_TRUE(PresentInterfaces().empty());
}

}  // namespace
}  // namespace vdm::test::vaudiod
