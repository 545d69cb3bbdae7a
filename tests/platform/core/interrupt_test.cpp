#include "platform/core/interrupt.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "platform/core/event.h"
#include "tests/support/run_process.h"

#ifndef _WIN32
#include <signal.h>
#endif

namespace vdm::platform {
namespace {

using namespace std::chrono_literals;

test::ProcessResult RunInterruptedChild(const std::string& mode) {
    test::ProcessOptions options;
    options.timeout = 30s;
    return test::RunProcess(test::BuiltProgram("vdm_test_child"), {"vdm_test_child", "interrupt", mode}, options);
}

struct InterruptCase {
    std::string mode;
    std::optional<int> expectedExitCode;  // none: the system decides
    std::string expectedOut;
};

#ifndef _WIN32

class InterruptTest : public testing::Test {
protected:
    void TearDown() override { RemoveInterruptHandler(); }
};

// The handler runs on the watcher thread, never in signal context on the interrupted thread, and
// the process lives on after it handled the signal.
TEST_F(InterruptTest, HandledSignalRunsTheHandlerOnAnotherThread) {
    for (const int signalNumber : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signalNumber);
        ManualResetEvent ran;
        std::atomic<std::thread::id> handlerThread;
        InstallInterruptHandler([&] {
            handlerThread = std::this_thread::get_id();
            ran.Set();
            return true;
        });
        ASSERT_EQ(raise(signalNumber), 0);
        ASSERT_TRUE(ran.Wait(10s));
        EXPECT_NE(handlerThread.load(), std::this_thread::get_id());
    }
}

TEST_F(InterruptTest, InstallingAgainReplacesTheHandler) {
    std::atomic<int> firstCalls{0};
    ManualResetEvent secondRan;
    InstallInterruptHandler([&] {
        ++firstCalls;
        return true;
    });
    InstallInterruptHandler([&] {
        secondRan.Set();
        return true;
    });
    ASSERT_EQ(raise(SIGINT), 0);
    ASSERT_TRUE(secondRan.Wait(10s));
    EXPECT_EQ(firstCalls, 0);
}

TEST_F(InterruptTest, EachSignalCallsTheHandlerOnce) {
    std::atomic<int> calls{0};
    ManualResetEvent thirdCall;
    InstallInterruptHandler([&] {
        if (++calls == 3) thirdCall.Set();
        return true;
    });
    for (int index = 0; index < 3; ++index) ASSERT_EQ(raise(SIGTERM), 0);
    ASSERT_TRUE(thirdCall.Wait(10s));
    std::this_thread::sleep_for(50ms);  // room for a wrong extra call to show
    EXPECT_EQ(calls, 3);
}

// An interrupt nobody handles ends the process the way the signal does by default.
TEST(InterruptChildTest, UnhandledInterruptEndsTheProcessWithTheSignal) {
    const InterruptCase cases[] = {
        {"handled", 0, "handler=other-thread\nsurvived\n"},
        {"unhandled", 128 + SIGINT, "handler=other-thread\n"},
        {"removed", 128 + SIGINT, ""},
    };
    for (const InterruptCase& testCase : cases) {
        SCOPED_TRACE(testCase.mode);
        const test::ProcessResult result = RunInterruptedChild(testCase.mode);
        EXPECT_EQ(result.exitCode, testCase.expectedExitCode) << result.out << result.err;
        EXPECT_EQ(result.out, testCase.expectedOut);
    }
}

#else

// The console control event needs a console the child shares with nobody else, which RunProcess
// gives it; where the system cannot deliver the event at all, the child says so and the test is
// skipped. How the default handler ends the process differs: Windows exits with
// STATUS_CONTROL_C_EXIT, wine with 0, so only the missing "survived" shows the process ended.
TEST(InterruptChildTest, ConsoleControlEventReachesTheHandler) {
    const InterruptCase cases[] = {
        {"handled", 0, "handler=other-thread\nsurvived\n"},
        {"unhandled", std::nullopt, "handler=other-thread\n"},
        {"removed", std::nullopt, ""},
    };
    for (const InterruptCase& testCase : cases) {
        SCOPED_TRACE(testCase.mode);
        const test::ProcessResult result = RunInterruptedChild(testCase.mode);
        if (result.exitCode == 3) GTEST_SKIP() << "the system did not deliver the console control event";
        if (testCase.expectedExitCode) {
            EXPECT_EQ(result.exitCode, *testCase.expectedExitCode) << result.err;
        }
        EXPECT_EQ(test::NormalizeNewlines(result.out), testCase.expectedOut);
    }
}

#endif

}  // namespace
}  // namespace vdm::platform
