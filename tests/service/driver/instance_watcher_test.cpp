// CInstanceWatcher against the interfaces the reference driver publishes: what Start finds, what
// the notifications add, and what Stop reports, each path once and in the promised order.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "service/driver/instance_watcher.h"
#include "tests/reference/driver/driver_clients.h"
#include "tests/service/driver/driver_io_fixture.h"

namespace vdm::test {
namespace {

using namespace std::chrono_literals;

enum class Kind { arrival, removal, removed };

struct Report {
    Kind kind;
    std::string path;
    bool operator==(const Report&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Report& report) {
    static const char* const names[] = {"arrival", "removal", "removed"};
    return out << names[static_cast<int>(report.kind)] << ' ' << report.path;
}

// Keeps every report in the order it came.
class RecordingWatcher final : public service::CInstanceWatcher {
public:
    explicit RecordingWatcher(const platform::Guid& interfaceClass) { SetInterfaceClass(interfaceClass); }
    ~RecordingWatcher() override { Stop(); }

    std::vector<Report> Reports() const {
        const std::lock_guard lock(mutex_);
        return reports_;
    }
    bool WaitFor(const std::function<bool(const std::vector<Report>&)>& condition) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 20s, [&] { return condition(reports_); });
    }
    bool WaitForReport(const Report& report) const {
        return WaitFor([&](const std::vector<Report>& reports) {
            return std::find(reports.begin(), reports.end(), report) != reports.end();
        });
    }

protected:
    void OnInterfaceArrival(const std::string& path) override { Add({Kind::arrival, path}); }
    void OnInterfaceRemoval(const std::string& path) override { Add({Kind::removal, path}); }
    void OnInterfaceRemoved(const std::string& path) override { Add({Kind::removed, path}); }

private:
    void Add(Report report) {
        {
            const std::lock_guard lock(mutex_);
            reports_.push_back(std::move(report));
        }
        changed_.notify_all();
    }

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Report> reports_;
};

class InstanceWatcherTest : public DriverIoTest {
protected:
    void SetUp() override {
        DriverIoTest::SetUp();
        if (IsSkipped()) return;
        StartDaemon({"--free-run"});
    }

    // Every notification made before this call has reached `watcher` when it returns: a folder of
    // its own made and taken away in the class folder, whose reports come after all earlier ones.
    void FlushNotifications(RecordingWatcher& watcher) {
        const std::string marker = "zz-flush-" + std::to_string(++flushes_);
        std::filesystem::create_directory(InterfaceClassFolder() / marker);
        ASSERT_TRUE(watcher.WaitForReport({Kind::arrival, marker}));
        std::filesystem::remove(InterfaceClassFolder() / marker);
        ASSERT_TRUE(watcher.WaitForReport({Kind::removed, marker}));
    }

    static std::vector<Report> Without(std::vector<Report> reports, const std::string& prefix) {
        std::erase_if(reports, [&](const Report& report) { return report.path.starts_with(prefix); });
        return reports;
    }

private:
    int flushes_ = 0;
};

TEST_F(InstanceWatcherTest, StartReportsEachPresentDeviceOnceAndStopReportsThemGoneLastArrivedFirst) {
    AddRunningDevice(vaudiod::kFirstDevice);
    AddRunningDevice(vaudiod::kSecondDevice);
    const std::string first = Link(vaudiod::kFirstDevice);
    const std::string second = Link(vaudiod::kSecondDevice);

    RecordingWatcher watcher(InterfaceClass());
    ASSERT_TRUE(watcher.Start());
    FlushNotifications(watcher);
    EXPECT_EQ(Without(watcher.Reports(), "zz-"),
              (std::vector<Report>{{Kind::arrival, first}, {Kind::arrival, second}}));

    watcher.Stop();
    EXPECT_EQ(Without(watcher.Reports(), "zz-"), (std::vector<Report>{{Kind::arrival, first},
                                                                      {Kind::arrival, second},
                                                                      {Kind::removal, first},
                                                                      {Kind::removal, second},
                                                                      {Kind::removed, second},
                                                                      {Kind::removed, first}}));
    // Stopped: nothing is known any more, and a second Stop reports nothing.
    watcher.Stop();
    EXPECT_EQ(Without(watcher.Reports(), "zz-").size(), 6u);
}

TEST_F(InstanceWatcherTest, ARemovedDeviceIsReportedGoingThenGoneAndAgainWhenItComesBack) {
    AddRunningDevice(vaudiod::kFirstDevice);
    AddRunningDevice(vaudiod::kSecondDevice);
    const std::string first = Link(vaudiod::kFirstDevice);
    const std::string second = Link(vaudiod::kSecondDevice);
    RecordingWatcher watcher(InterfaceClass());
    ASSERT_TRUE(watcher.Start());

    const vaudiod::RemovalAnswer answer = vaudiod::RequestRemoval(vaudiod::kSecondDevice);
    ASSERT_TRUE(answer.answered);
    EXPECT_EQ(answer.status, 0);
    ASSERT_TRUE(watcher.WaitForReport({Kind::removed, second})) << Daemon().Log();
    EXPECT_EQ(watcher.Reports(), (std::vector<Report>{{Kind::arrival, first},
                                                      {Kind::arrival, second},
                                                      {Kind::removal, second},
                                                      {Kind::removed, second}}));

    // The path was forgotten with its removal: its return is a new arrival.
    AddRunningDevice(vaudiod::kSecondDevice);
    ASSERT_TRUE(watcher.WaitFor([&](const std::vector<Report>& reports) { return reports.size() == 5; }));
    EXPECT_EQ(watcher.Reports().back(), (Report{Kind::arrival, second}));

    // Stop reports only what is still there: the device that came back, then the first.
    watcher.Stop();
    const std::vector<Report> reports = watcher.Reports();
    ASSERT_EQ(reports.size(), 9u);
    EXPECT_EQ(std::vector<Report>(reports.begin() + 5, reports.end()), (std::vector<Report>{{Kind::removal, first},
                                                                                            {Kind::removal, second},
                                                                                            {Kind::removed, second},
                                                                                            {Kind::removed, first}}));
}

// A device whose interface appears while Start enumerates is seen both by the notification and by
// the list: it must still be reported once. Each round starts a new watcher while one more device
// starts, at a slightly different moment.
TEST_F(InstanceWatcherTest, ADeviceArrivingDuringStartIsReportedOnce) {
    constexpr int kRounds = 8;
    std::vector<std::string> links;
    for (int round = 0; round < kRounds; ++round) {
        const std::string instanceId = "ROOT\\MEDIA\\000" + std::to_string(round);
        links.push_back(Link(instanceId));
        RecordingWatcher watcher(InterfaceClass());
        std::thread starter([&] {
            std::this_thread::sleep_for(std::chrono::microseconds(500 * round));
            WriteNode(instanceId);
        });
        EXPECT_TRUE(watcher.Start());
        starter.join();
        ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(ControlSocket(instanceId)); })) << Daemon().Log();
        ASSERT_TRUE(watcher.WaitForReport({Kind::arrival, links.back()}));
        FlushNotifications(watcher);

        std::map<std::string, int> arrivals;
        for (const Report& report : Without(watcher.Reports(), "zz-")) {
            EXPECT_EQ(report.kind, Kind::arrival) << report;
            ++arrivals[report.path];
        }
        EXPECT_EQ(arrivals.size(), links.size()) << "round " << round;
        for (const std::string& link : links) EXPECT_EQ(arrivals[link], 1) << link << " in round " << round;
    }
}

// Devices arriving while Start lists the present ones make the list longer than the size asked
// for just before: Start asks again instead of failing (and the service with it).
TEST_F(InstanceWatcherTest, StartSucceedsWhileDevicesKeepArriving) {
    std::atomic<bool> done{false};
    std::thread arrivals([&] {
        constexpr int kPresent = 20;
        for (int made = 0; !done.load(); ++made) {
            std::error_code ignored;
            std::filesystem::create_directory(InterfaceClassFolder() / ("zz-arriving-" + std::to_string(made)), ignored);
            if (made >= kPresent) {
                std::filesystem::remove(InterfaceClassFolder() / ("zz-arriving-" + std::to_string(made - kPresent)),
                                        ignored);
            }
        }
    });
    int failed = 0;
    for (int round = 0; round < 300; ++round) {
        RecordingWatcher watcher(InterfaceClass());
        failed += watcher.Start() ? 0 : 1;
    }
    done = true;
    arrivals.join();
    EXPECT_EQ(failed, 0) << ::testing::PrintToString(log_.Messages());
}

// An empty list still has its closing null (its size is 1, as Windows gives it): Start succeeds,
// reports nothing, and the first device is reported when it comes.
TEST_F(InstanceWatcherTest, StartingWithNoDeviceSucceedsAndReportsTheFirstArrival) {
    RecordingWatcher watcher(InterfaceClass());
    EXPECT_TRUE(watcher.Start());
    EXPECT_EQ(log_.Count(), 0u) << ::testing::PrintToString(log_.Messages());
    EXPECT_TRUE(watcher.Reports().empty());

    AddRunningDevice(vaudiod::kFirstDevice);
    EXPECT_TRUE(watcher.WaitForReport({Kind::arrival, Link(vaudiod::kFirstDevice)}));
    FlushNotifications(watcher);
    EXPECT_EQ(Without(watcher.Reports(), "zz-"), (std::vector<Report>{{Kind::arrival, Link(vaudiod::kFirstDevice)}}));
}

}  // namespace
}  // namespace vdm::test
