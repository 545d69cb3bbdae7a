/*
 * Checks the manual-reset event that threads use to signal one another: once set it stays set and
 * releases its waiters until it is reset. The state is tested first in one thread through
 * sequences of Set and Reset, then across threads with waits that are released or time out.
 * Outside Windows, a further test writes to the event's native eventfd to bring its counter to the
 * limit. The last test checks that StopEvent hands out the same object to different threads.
 */
#include "platform/core/event.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <unistd.h>

#include <cstdint>
#endif

namespace vdm::platform {
namespace {

using namespace std::chrono_literals;

enum class Step { set, reset };

struct StateCase {
    std::string name;
    std::vector<Step> steps;
    bool expectSet;
};

// Sets do not add up: after two of them a single reset leaves the event unset. Resetting an event
// that is not set still counts as success, which the loop requires of each step.
TEST(ManualResetEventTest, FollowsItsSetAndResetCalls) {
    const StateCase cases[] = {
        {"new event", {}, false},
        {"set", {Step::set}, true},
        {"set twice", {Step::set, Step::set}, true},
        {"reset while unset", {Step::reset}, false},
        {"set then reset", {Step::set, Step::reset}, false},
        {"set twice then reset once", {Step::set, Step::set, Step::reset}, false},
        {"set, reset, set again", {Step::set, Step::reset, Step::set}, true},
        {"reset twice after set", {Step::set, Step::reset, Step::reset}, false},
    };
    for (const StateCase& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        ManualResetEvent event;
        for (const Step step : testCase.steps) {
            EXPECT_TRUE(step == Step::set ? event.Set() : event.Reset());
        }
        EXPECT_EQ(event.IsSet(), testCase.expectSet);
        // Looking does not change it: a manual-reset event stays as it is until told otherwise.
        EXPECT_EQ(event.Wait(0ms), testCase.expectSet);
        EXPECT_EQ(event.IsSet(), testCase.expectSet);
    }
}

TEST(ManualResetEventTest, EveryWaiterSeesTheSetEvent) {
    ManualResetEvent event;
    constexpr std::size_t kWaiters = 4;
    // Each waiter writes only its own slot; the slots are read after the joins, when the results
    // are final.
    std::array<std::atomic<bool>, kWaiters> woke{};
    std::atomic<std::size_t> started{0};
    std::vector<std::thread> waiters;
    for (std::size_t index = 0; index < kWaiters; ++index) {
        waiters.emplace_back([&, index] {
            // Counted before the wait begins, so reaching kWaiters shows that the threads run, not
            // that they are blocked. A waiter that comes late still passes, because the event
            // stays set.
            ++started;
            // The limit turns a lost wake-up into a failed check instead of a test that hangs.
            woke[index] = event.Wait(10s);
        });
    }
    while (started < kWaiters) std::this_thread::yield();
    std::this_thread::sleep_for(20ms);  // let them block in the wait
    ASSERT_TRUE(event.Set());
    for (std::thread& waiter : waiters) waiter.join();
    for (std::size_t index = 0; index < kWaiters; ++index) EXPECT_TRUE(woke[index]) << "waiter " << index;
    EXPECT_TRUE(event.IsSet());
}

TEST(ManualResetEventTest, WaitTimesOutOnAnUnsetEvent) {
    ManualResetEvent event;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(event.Wait(60ms));
    // Allows 10 ms for coarse timers below the 60 ms asked for. There is no upper bound, so a busy
    // machine does not fail the test.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
    EXPECT_FALSE(event.IsSet());
}

TEST(ManualResetEventTest, ResetEventBlocksWaitersAgain) {
    ManualResetEvent event;
    ASSERT_TRUE(event.Set());
    ASSERT_TRUE(event.Reset());
    // Starts as true, so the check passes only if the waiter really stored the false of a
    // time-out.
    std::atomic<bool> result{true};
    std::thread waiter([&] { result = event.Wait(30ms); });
    waiter.join();
    EXPECT_FALSE(result);
}

#ifndef _WIN32
// The eventfd counter can be full (only by ~2^64 sets); the event is set all the same.
TEST(ManualResetEventTest, SetOnAFullCounterStillSucceeds) {
    ManualResetEvent event;
    // 2^64 - 2 is the largest value an eventfd counter can hold. The event is new and its counter
    // 0, so this one write fills it and the 1 that a further set would add no longer fits.
    const std::uint64_t almostFull = 0xFFFFFFFFFFFFFFFEULL;
    ASSERT_EQ(write(event.Native(), &almostFull, sizeof almostFull), static_cast<ssize_t>(sizeof almostFull));
    EXPECT_TRUE(event.Set());
    EXPECT_TRUE(event.IsSet());
    // One reset is enough however high the counter stands, since a plain eventfd read returns the
    // whole count and zeroes it.
    EXPECT_TRUE(event.Reset());
    EXPECT_FALSE(event.IsSet());
}
#endif

TEST(StopEventTest, IsOneEventForTheWholeProcess) {
    ManualResetEvent& first = StopEvent();
    EXPECT_EQ(&first, &StopEvent());
    std::atomic<ManualResetEvent*> seenByOtherThread{nullptr};
    // The temporary thread is joined within the statement, so the address is stored before it is
    // compared.
    std::thread([&] { seenByOtherThread = &StopEvent(); }).join();
    EXPECT_EQ(seenByOtherThread.load(), &first);
}

}  // namespace
}  // namespace vdm::platform
