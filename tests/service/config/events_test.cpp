// Waiting for the first of several events and re-arming it.
#include "service/events.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/system_error.h"
#include "service/errors.h"

namespace vdm::service {
namespace {

using namespace std::chrono_literals;

// Each row sets some of three events and waits on all of them in index order. In the last row
// events 2 and 1 are set in that order, yet 1 is returned: the position in the waited list
// decides, not the order of setting.
TEST(WaitForAnyEventTest, ReturnsTheFiredEventResetAndLeavesTheOthers) {
    const struct {
        std::string what;
        std::vector<std::size_t> set;
        std::size_t fired;
    } cases[] = {
        {"first", {0}, 0},
        {"last", {2}, 2},
        {"two set: the earlier in the list", {2, 1}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::array<platform::ManualResetEvent, 3> events;
        for (const std::size_t index : c.set) ASSERT_TRUE(events[index].Set());

        platform::ManualResetEvent& fired = WaitForAnyEvent({events[0], events[1], events[2]});
        // Addresses are compared, since the wait hands back a reference to the caller's own event.
        EXPECT_EQ(&fired, &events[c.fired]);
        for (std::size_t index = 0; index < events.size(); ++index) {
            // In the last row this gives false for 0 (never set), false for 1 (fired and reset)
            // and true for 2.
            const bool stillSet = index != c.fired && std::find(c.set.begin(), c.set.end(), index) != c.set.end();
            EXPECT_EQ(events[index].IsSet(), stillSet) << index;
        }
    }
}

TEST(WaitForAnyEventTest, WaitsWithoutLimitForAnotherThread) {
    platform::ManualResetEvent stop;
    platform::ManualResetEvent changed;
    std::thread setter([&] {
        // The pause lets the wait normally begin first. The test also passes the other way round,
        // because a manual reset event stays set until it is reset.
        std::this_thread::sleep_for(100ms);
        changed.Set();
    });
    platform::ManualResetEvent& fired = WaitForAnyEvent({stop, changed});
    // Joined before the checks, so that the thread is done with the events before they go out of
    // scope.
    setter.join();
    EXPECT_EQ(&fired, &changed);
    EXPECT_FALSE(changed.IsSet());
}

TEST(WaitForAnyEventTest, AFailedWaitThrowsWaitForEvent) {
    // One more than the 64 objects that Windows can wait for in a single call.
    std::deque<platform::ManualResetEvent> many(65);
    std::vector<EventRef> tooMany(many.begin(), many.end());
    const struct {
        std::string what;
        std::vector<EventRef> events;
    } cases[] = {
        {"no events", {}},
        {"more than the system waits for", tooMany},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // With its first event already set, the oversized list would have something to return if
        // its length were not refused.
        many.front().Set();
        try {
            (void)WaitForAnyEvent(c.events);
            ADD_FAILURE() << "no EventError";
        } catch (const EventError& error) {
            EXPECT_STREQ(error.what(), "Wait for event");
            EXPECT_EQ(error.Code(), platform::kErrorInvalidParameter);
        }
    }
    EXPECT_TRUE(many.front().IsSet()) << "a failed wait resets nothing";
}

}  // namespace
}  // namespace vdm::service
