// The log-in throttle with a clock the test moves: free failures, the doubling delay and its cap,
// rounding of the time to wait, reset by a success, and attempts that are still being checked.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "reference/engine/auth/login_throttle.h"

namespace vdm::refengine {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

class LoginThrottleTest : public ::testing::Test {
protected:
    // Far from the clock's zero, so that a forgotten "no delay yet" value can not pass as expired.
    LoginThrottle::Clock::time_point now_ = LoginThrottle::Clock::time_point{} + std::chrono::hours(1000);
    LoginThrottle throttle_{[this] { return now_; }};
};

TEST_F(LoginThrottleTest, FollowsFailuresWaitsAndSuccesses) {
    enum class Outcome { Fails, Succeeds };
    struct Step {
        milliseconds advance;  // the clock moves first
        seconds wait;          // what Admit answers: zero admits the attempt...
        Outcome outcome;       // ...which then reports this
    };
    const auto fail = Outcome::Fails;
    const auto succeed = Outcome::Succeeds;
    const std::vector<Step> steps{
        // Five failures in a row cost nothing.
        {milliseconds(0), seconds(0), fail},
        {milliseconds(0), seconds(0), fail},
        {milliseconds(0), seconds(0), fail},
        {milliseconds(0), seconds(0), fail},
        {milliseconds(0), seconds(0), fail},
        // Then one second, the remainder rounded up to whole seconds.
        {milliseconds(0), seconds(1), fail},
        {milliseconds(400), seconds(1), fail},
        {milliseconds(599), seconds(1), fail},
        // Turned-away attempts did not count: the delay ends one second after the fifth failure.
        {milliseconds(1), seconds(0), fail},
        {milliseconds(0), seconds(2), fail},
        {milliseconds(1001), seconds(1), fail},
        {milliseconds(999), seconds(0), fail},
        {milliseconds(0), seconds(4), fail},
        {milliseconds(3000), seconds(1), fail},
        // A success starts over: five free failures again.
        {milliseconds(1000), seconds(0), succeed},
        {milliseconds(0), seconds(0), fail},
        {milliseconds(0), seconds(0), fail},
        {milliseconds(0), seconds(0), fail},
        {milliseconds(0), seconds(0), fail},
        {milliseconds(0), seconds(0), fail},
        {milliseconds(0), seconds(1), fail},
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const Step& step = steps[i];
        now_ += step.advance;
        ASSERT_EQ(throttle_.Admit(), step.wait) << "step " << i;
        if (step.wait == seconds(0)) {
            step.outcome == Outcome::Fails ? throttle_.Failed() : throttle_.Succeeded();
        }
    }
}

TEST_F(LoginThrottleTest, DelayDoublesUpToFiveMinutes) {
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(throttle_.Admit(), seconds(0));
        throttle_.Failed();
    }
    const std::vector<seconds> delays{seconds(1),   seconds(2),   seconds(4),   seconds(8),   seconds(16),
                                      seconds(32),  seconds(64),  seconds(128), seconds(256), seconds(300),
                                      seconds(300), seconds(300)};
    for (const seconds delay : delays) {
        EXPECT_EQ(throttle_.Admit(), delay);
        now_ += delay - milliseconds(1);
        EXPECT_EQ(throttle_.Admit(), seconds(1)) << "just before the end of " << delay.count() << " s";
        now_ += milliseconds(1);
        ASSERT_EQ(throttle_.Admit(), seconds(0)) << "after " << delay.count() << " s";
        throttle_.Failed();
    }
    // Many more failures neither overflow nor pass the cap.
    for (int i = 0; i < 100; ++i) {
        now_ += seconds(300);
        ASSERT_EQ(throttle_.Admit(), seconds(0));
        throttle_.Failed();
    }
    EXPECT_EQ(throttle_.Admit(), seconds(300));
}

TEST_F(LoginThrottleTest, AttemptsBeingCheckedCountAsPossibleFailures) {
    // Parallel guesses: only five get their password checked before anything is known.
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(throttle_.Admit(), seconds(0));
    }
    EXPECT_EQ(throttle_.Admit(), seconds(1));
    for (int i = 0; i < 5; ++i) {
        throttle_.Failed();
    }
    EXPECT_EQ(throttle_.Admit(), seconds(1));
    // Once the delay is over, one attempt at a time: a second one waits for the first's outcome.
    now_ += seconds(1);
    ASSERT_EQ(throttle_.Admit(), seconds(0));
    EXPECT_EQ(throttle_.Admit(), seconds(1));
    now_ += seconds(5);
    EXPECT_EQ(throttle_.Admit(), seconds(1));
    throttle_.Failed();
    EXPECT_EQ(throttle_.Admit(), seconds(2));
}

TEST_F(LoginThrottleTest, ResetForgetsFailuresButNotAttemptsInProgress) {
    for (int i = 0; i < 7; ++i) {
        now_ += seconds(10);
        ASSERT_EQ(throttle_.Admit(), seconds(0));
        throttle_.Failed();
    }
    EXPECT_EQ(throttle_.Admit(), seconds(4));
    throttle_.Reset();
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(throttle_.Admit(), seconds(0));
    }
    throttle_.Reset();
    EXPECT_EQ(throttle_.Admit(), seconds(1));  // the five still being checked may all fail
    for (int i = 0; i < 5; ++i) {
        throttle_.Failed();
    }
    EXPECT_EQ(throttle_.Admit(), seconds(1));
}

}  // namespace
}  // namespace vdm::refengine
