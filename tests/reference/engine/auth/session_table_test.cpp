// The session table with a clock the test moves: live and unknown tokens, log-out, the idle limit
// that each use restarts, and the oldest session making room for a new one.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "reference/engine/auth/session_table.h"

namespace vdm::refengine {
namespace {

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

class SessionTableTest : public ::testing::Test {
protected:
    static std::string Token(int n) { return "token-" + std::to_string(n); }

    SessionTable::Clock::time_point now_ = SessionTable::Clock::time_point{} + hours(1000);
    SessionTable table_{[this] { return now_; }};
};

TEST_F(SessionTableTest, KnowsItsTokensUntilRemovedOrCleared) {
    table_.Add("one");
    table_.Add("two");
    EXPECT_TRUE(table_.Touch("one"));
    EXPECT_TRUE(table_.Touch("two"));
    EXPECT_FALSE(table_.Touch("three"));
    EXPECT_FALSE(table_.Touch("on"));
    EXPECT_FALSE(table_.Touch(""));
    table_.Remove("one");
    table_.Remove("unknown");
    EXPECT_FALSE(table_.Touch("one"));
    EXPECT_TRUE(table_.Touch("two"));
    table_.Clear();
    EXPECT_FALSE(table_.Touch("two"));
    EXPECT_EQ(table_.Size(), 0u);
}

TEST_F(SessionTableTest, EndsAfterTwelveHoursWithoutUse) {
    table_.Add("kept");
    table_.Add("idle");
    now_ += hours(11) + minutes(59);
    EXPECT_TRUE(table_.Touch("kept"));  // its twelve hours start again
    now_ += minutes(1);
    EXPECT_FALSE(table_.Touch("idle"));
    now_ += hours(11) + minutes(58) + seconds(59);  // a second short of twelve hours since its use
    EXPECT_TRUE(table_.Touch("kept"));
    now_ += hours(12);
    EXPECT_FALSE(table_.Touch("kept"));
    EXPECT_EQ(table_.Size(), 0u);
}

TEST_F(SessionTableTest, LeastRecentlyUsedMakesRoomAndExpiredOnesGoFirst) {
    for (int i = 0; i < static_cast<int>(SessionTable::kMostSessions); ++i) {
        table_.Add(Token(i));
        now_ += seconds(1);
    }
    EXPECT_TRUE(table_.Touch(Token(0)));  // now the most recently used
    table_.Add(Token(100));
    EXPECT_EQ(table_.Size(), SessionTable::kMostSessions);
    EXPECT_TRUE(table_.Touch(Token(0)));
    EXPECT_FALSE(table_.Touch(Token(1)));
    EXPECT_TRUE(table_.Touch(Token(2)));
    EXPECT_TRUE(table_.Touch(Token(100)));

    // Expired sessions are dropped when a new one comes, not live ones.
    now_ += hours(11);
    EXPECT_TRUE(table_.Touch(Token(5)));
    now_ += hours(2);
    table_.Add(Token(200));
    EXPECT_EQ(table_.Size(), 2u);
    EXPECT_TRUE(table_.Touch(Token(5)));
    EXPECT_TRUE(table_.Touch(Token(200)));
}

}  // namespace
}  // namespace vdm::refengine
