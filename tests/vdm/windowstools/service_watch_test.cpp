// The watch against a real service control manager: the Linux stand-in in a system root of the
// test's own (as root), or Wine's in the service tests' prefix.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "platform/services/service_control.h"
#include "tests/service/winservice/service_fixture.h"
#include "tests/support/file_text.h"
#include "tests/support/stderr_to_file.h"
#include "tests/support/temporary_folder.h"
#include "tools/plog/log.h"
#include "vdm/windowstools/service_status.h"

namespace vdm::windowstools {
namespace {

constexpr const char* kServiceName = "TOLVIX QUORVANE.CL drv";
constexpr auto kHangGuard = std::chrono::seconds(60);

// What the page would have been told, in order.
class Pushes {
public:
    std::function<void(bool)> Callback() {
        return [this](bool running) {
            const std::lock_guard lock(mutex_);
            pushed_.push_back(running);
            changed_.notify_all();
        };
    }
    // Waits until the last push is `running`; false when it does not come (the hang guard).
    bool WaitForLast(bool running) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kHangGuard, [&] { return !pushed_.empty() && pushed_.back() == running; });
    }
    std::vector<bool> All() {
        const std::lock_guard lock(mutex_);
        return pushed_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<bool> pushed_;
};

class ServiceWatchTest : public test::ServiceTest {};

TEST_F(ServiceWatchTest, AServiceThatIsNotInstalledIsNeverRunningAndLoggedOnce) {
    plog::Init(4);
    Pushes pushes;
    vdmServiceStatus receiver(pushes.Callback());
    const test::TemporaryFolder folder;
    const std::filesystem::path file = folder.Path() / "stderr.txt";
    {
        const test::StderrToFile redirect(file);
        const StopServiceWatch stop = NotifyServiceStatus(kServiceName, receiver);
        stop();
        stop();  // a second call does nothing
    }
    const std::string log = test::NormalizeNewlines(test::FileText(file));
    const std::string line = std::string("ERROR windows.OpenService for ") + kServiceName + ": ";
    EXPECT_NE(log.find(line), std::string::npos) << log;
    EXPECT_EQ(log.find('\n'), log.size() - 1) << "one line only:\n" << log;
    EXPECT_TRUE(pushes.All().empty());
    EXPECT_EQ(receiver.Status().GetStatus(), 0U);
}

TEST_F(ServiceWatchTest, FollowsTheServiceFromItsStateAtStartThroughStopAndStart) {
    ASSERT_EQ(TestService({"-I"}).exitCode, 0);
    ASSERT_TRUE(WaitForState(platform::kServiceRunning)) << ServiceLog();

    Pushes pushes;
    vdmServiceStatus receiver(pushes.Callback());
    const StopServiceWatch stop = NotifyServiceStatus(kServiceName, receiver);
    // Already running when the watch began: shown at once, not only after the next change.
    ASSERT_TRUE(pushes.WaitForLast(true));

    ASSERT_EQ(TestService({"-K"}).exitCode, 0);
    ASSERT_TRUE(pushes.WaitForLast(false));
    ASSERT_TRUE(WaitUntil([&] { return receiver.Status().IsStopped(); }));

    ASSERT_EQ(TestService({"-S"}).exitCode, 0);
    ASSERT_TRUE(pushes.WaitForLast(true));
    EXPECT_TRUE(receiver.IsRunning());
    stop();

    const std::vector<bool> all = pushes.All();
    ASSERT_GE(all.size(), 3U);
    EXPECT_TRUE(all.front());
    // Running is never pushed twice in a row: the same mask is passed over.
    for (std::size_t i = 1; i < all.size(); ++i) EXPECT_FALSE(all[i] && all[i - 1]) << testing::PrintToString(all);

    // Nothing reaches the receiver once the watch has ended.
    ASSERT_EQ(TestService({"-K"}).exitCode, 0);
    EXPECT_EQ(pushes.All(), all);
}

TEST_F(ServiceWatchTest, AStoppedServiceShowsStoppedAndADroppedStopStillEndsTheWatch) {
    ASSERT_EQ(TestService({"-I"}).exitCode, 0);
    ASSERT_EQ(TestService({"-K"}).exitCode, 0);
    // Stopped for good: the stand-in's supervisor has left (a watch begun while it is leaving can
    // wait for its answers; that window is not what this test is about).
    ASSERT_TRUE(WaitForState(platform::kServiceStopped));
    ASSERT_TRUE(WaitUntil([] { return !SupervisorRuns(); }));
    Pushes pushes;
    vdmServiceStatus receiver(pushes.Callback());
    {
        const StopServiceWatch stop = NotifyServiceStatus(kServiceName, receiver);
        ASSERT_TRUE(pushes.WaitForLast(false));
        // The stop tool's success can come while the manager still reports the stop as pending;
        // the stopped state follows, without another push.
        EXPECT_TRUE(WaitUntil([&] { return receiver.Status().IsStopped(); }));
    }
    EXPECT_EQ(pushes.All(), std::vector<bool>{false});
}

}  // namespace
}  // namespace vdm::windowstools
