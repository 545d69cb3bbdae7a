// Waiting for the first of several events.
#include "platform/core/event_wait.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/core/system_error.h"

namespace vdm::platform {
namespace {

using namespace std::chrono_literals;

// Lets a test compare errors directly: a result that holds a value becomes a default SystemError
// instead of a read of an error that is not there.
SystemError ErrorOf(const SystemResult<std::size_t>& result) { return result ? SystemError() : result.error(); }

// The answer is a position in the list passed in, not the order of setting: in "two set", event 2
// is set before event 1 and 1 is still expected.
TEST(WaitForAnyTest, ReturnsTheLowestSetEvent) {
    const struct {
        std::string what;
        std::vector<std::size_t> set;
        std::size_t expected;
    } cases[] = {
        {"first", {0}, 0}, {"last", {3}, 3}, {"two set", {2, 1}, 1}, {"all set", {0, 1, 2, 3}, 0},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.what);
        std::array<ManualResetEvent, 4> events;
        for (const std::size_t index : testCase.set) ASSERT_TRUE(events[index].Set());
        const auto fired = WaitForAny({&events[0], &events[1], &events[2], &events[3]}, 0ms);
        ASSERT_TRUE(fired.has_value()) << fired.error();
        EXPECT_EQ(*fired, testCase.expected);
        // Manual-reset: still set afterwards.
        for (const std::size_t index : testCase.set) EXPECT_TRUE(events[index].IsSet());
    }
}

TEST(WaitForAnyTest, TimesOutWhenNothingIsSet) {
    ManualResetEvent first;
    ManualResetEvent second;
    const auto start = std::chrono::steady_clock::now();
    // A time-out comes back as an error, never as an index; a wait of 0 ms only looks and reports
    // the same error at once.
    const auto fired = WaitForAny({&first, &second}, 60ms);
    ASSERT_FALSE(fired.has_value());
    EXPECT_EQ(fired.error(), kErrorWaitTimeout);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
    EXPECT_EQ(ErrorOf(WaitForAny({&first}, 0ms)), kErrorWaitTimeout);
}

TEST(WaitForAnyTest, WakesWhenAnotherThreadSetsOne) {
    std::array<ManualResetEvent, 3> events;
    std::thread setter([&] {
        // Gives the main thread time to block first; if the set wins the race after all, the wait
        // returns 2 immediately and the test still holds.
        std::this_thread::sleep_for(50ms);
        events[2].Set();
    });
    const auto fired = WaitForAny({&events[0], &events[1], &events[2]});  // no time-out
    // Joined before the ASSERT, because leaving the test with a joinable thread would end the
    // whole program.
    setter.join();
    ASSERT_TRUE(fired.has_value());
    EXPECT_EQ(*fired, 2u);
}

TEST(WaitForAnyTest, RefusesWhatItCannotWaitFor) {
    ManualResetEvent event;
    EXPECT_EQ(ErrorOf(WaitForAny(std::span<const ManualResetEvent* const>(), 0ms)), kErrorInvalidParameter);
    // One null entry is enough to refuse the list, even beside a usable event.
    EXPECT_EQ(ErrorOf(WaitForAny({&event, nullptr}, 0ms)), kErrorInvalidHandle);
    // One more than the limit. The vector is not resized afterwards, so the pointers taken below
    // stay valid.
    std::vector<ManualResetEvent> many(kMaximumWaitEvents + 1);
    std::vector<const ManualResetEvent*> pointers;
    for (const ManualResetEvent& each : many) pointers.push_back(&each);
    EXPECT_EQ(ErrorOf(WaitForAny(pointers, 0ms)), kErrorInvalidParameter);
    pointers.pop_back();
    // This event has just left the list, so setting it must not count. The one at
    // kMaximumWaitEvents - 1 is now the last entry, and getting its index back shows that the wait
    // covers the list to its end.
    many.back().Set();
    many[kMaximumWaitEvents - 1].Set();
    EXPECT_EQ(WaitForAny(pointers, 0ms).value_or(0), kMaximumWaitEvents - 1) << "the most it takes";
}

}  // namespace
}  // namespace vdm::platform
