// Threads of our own start at normal priority, even when a real-time thread starts them: Linux
// would otherwise pass the creator's policy and nice value on.
#include "platform/core/thread_start.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <signal.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <thread>

#include "platform/core/child_process.h"
#include "platform/core/thread.h"

namespace vdm::platform {
namespace {

struct Scheduling {
    int policy = -1;
    int nice = 0;
};

Scheduling OfCallingThread() {
    return {sched_getscheduler(0), getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()))};
}

// Runs `body` on a thread that has raised itself as far as `priority`; false when the system
// refused the real-time policy (no privilege, RLIMIT_RTPRIO 0, a container without real time).
bool OnRaisedThread(ThreadPriority priority, const std::function<void()>& body) {
    bool raised = false;
    std::thread([&] {
        raised = SetCurrentThreadPriority(priority) && (priority != ThreadPriority::timeCritical ||
                                                        sched_getscheduler(0) == SCHED_FIFO);
        if (raised) body();
    }).join();
    return raised;
}

TEST(ThreadStartTest, AThreadStartedByARaisedThreadRunsAtNormalPriority) {
    const struct {
        const char* what;
        ThreadPriority priority;
    } cases[] = {{"real time", ThreadPriority::timeCritical}, {"above normal", ThreadPriority::aboveNormal}};
    int tried = 0;
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.what);
        Scheduling creator;
        Scheduling inheriting;
        Scheduling started;
        const bool raised = OnRaisedThread(testCase.priority, [&] {
            creator = OfCallingThread();
            std::thread([&] { inheriting = OfCallingThread(); }).join();
            Thread([&] { started = OfCallingThread(); }).Join();
        });
        if (!raised) continue;
        ++tried;
        // The standard thread shows what the system does by itself.
        EXPECT_EQ(inheriting.policy, creator.policy);
        EXPECT_EQ(inheriting.nice, creator.nice);
        EXPECT_EQ(started.policy, SCHED_OTHER);
        EXPECT_GE(started.nice, 0);
    }
    if (tried == 0) GTEST_SKIP() << "this environment grants no raised priority (run as root or raise RLIMIT_RTPRIO)";
}

TEST(ThreadStartTest, JoinDetachAndMoveBehaveLikeTheStandardThread) {
    std::atomic<int> runs{0};
    Thread first([&] { ++runs; });
    EXPECT_TRUE(first.Joinable());
    EXPECT_FALSE(first.IsCurrent());
    Thread moved = std::move(first);
    EXPECT_FALSE(first.Joinable());  // NOLINT(bugprone-use-after-move): moved-from is empty
    moved.Join();
    EXPECT_FALSE(moved.Joinable());
    EXPECT_THROW(moved.Join(), std::system_error);

    bool current = false;
    Thread self;
    std::atomic<bool> assigned{false};
    self = Thread([&] {
        while (!assigned.load()) std::this_thread::yield();
        current = self.IsCurrent();
        ++runs;
    });
    assigned.store(true);
    self.Join();
    EXPECT_TRUE(current);

    Thread detached([&] { ++runs; });
    detached.Detach();
    EXPECT_FALSE(detached.Joinable());
    for (int i = 0; i < 500 && runs.load() < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(runs.load(), 3);
}

bool Blocked(int signalNumber) {
    sigset_t mask;
    sigemptyset(&mask);
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    return sigismember(&mask, signalNumber) == 1;
}

// A request to end the process must reach a thread that lives as long as it (never the audio
// thread, never one about to end), and a program started from one of our threads must still be
// able to take it.
TEST(ThreadStartTest, OurThreadsLeaveTheInterruptSignalsToOthersAndWhatTheyStartTakesThem) {
    const bool creatorBlocked = Blocked(SIGTERM);
    bool blocked[3] = {};
    std::string childMask;
    Thread([&] {
        blocked[0] = Blocked(SIGINT);
        blocked[1] = Blocked(SIGTERM);
        blocked[2] = Blocked(SIGHUP);
        const auto outcome = RunChildProcess("/bin/grep", {"^SigBlk:", "/proc/self/status"});
        if (outcome) childMask = outcome->standardOutput;
    }).Join();
    EXPECT_TRUE(blocked[0]);
    EXPECT_TRUE(blocked[1]);
    EXPECT_TRUE(blocked[2]);
    EXPECT_EQ(Blocked(SIGTERM), creatorBlocked) << "the creator's own mask changed";
    EXPECT_EQ(childMask, "SigBlk:\t0000000000000000\n");
}

}  // namespace
}  // namespace vdm::platform
