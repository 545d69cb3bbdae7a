/*
 * Checks how an enable state decides whether an event is written, and how it stores the session's
 * level. Apply takes the enabled flag, a level and two keyword masks. IsEnabled then answers for
 * one event's level and keyword, and LevelPlusOne shows the stored level. The table tests use a
 * fresh state for each row, while the last test drives a single state through several changes, so
 * each Apply has to replace what the one before it left.
 */
#include "service/trace/enable_state.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "service/trace/trace.h"

namespace vdm::trace {
namespace {

// Has a bit in common with any nonzero keyword, so rows using it as the any-mask isolate the other
// conditions.
constexpr std::uint64_t kAllBits = ~std::uint64_t{0};

TEST(EnableStateTest, WritesAnEventOnlyWhenLevelAndKeywordsAllowIt) {
    // A nonzero keyword needs at least one any-mask bit and all of the all-mask bits. In the last
    // row the keyword equals the all-mask but shares nothing with the any-mask, so it is refused.
    // Keyword 0 skips both masks, yet a disabled provider still refuses it.
    const struct {
        const char* label;
        bool enabled;
        std::uint8_t sessionLevel;
        std::uint64_t matchAny;
        std::uint64_t matchAll;
        std::uint8_t eventLevel;
        std::uint64_t eventKeyword;
        bool written;
    } cases[] = {
        {"disabled provider", false, 5, kAllBits, 0, 1, 0, false},
        {"disabled provider ignores keyword 0 too", false, 0, kAllBits, 0, 5, kKeywordInstance, false},
        {"event level equal to the session's", true, 4, kAllBits, 0, 4, kKeywordInstance, true},
        {"event level below the session's", true, 5, kAllBits, 0, 4, kKeywordInstance, true},
        {"event level above the session's", true, 4, kAllBits, 0, 5, kKeywordInstance, false},
        {"session level 0 means every level", true, 0, kAllBits, 0, 255, kKeywordAudio, true},
        {"session level 255 takes level 255", true, 255, kAllBits, 0, 255, kKeywordAudio, true},
        {"keyword 0 passes an any-mask of 0", true, 5, 0, 0, 5, 0, true},
        {"keyword 0 passes an all-mask it lacks", true, 5, kKeywordInstance, kKeywordRegistry, 5, 0, true},
        {"keyword outside the any-mask", true, 5, kKeywordInstance, 0, 5, kKeywordAudio, false},
        {"keyword inside the any-mask", true, 5, kKeywordInstance | kKeywordAudio, 0, 5, kKeywordAudio, true},
        {"any-mask of 0 lets no keyword through", true, 5, 0, 0, 5, kKeywordAudio, false},
        {"keyword holding every all-mask bit", true, 5, kAllBits, kKeywordAudio, 5, kKeywordAudio, true},
        {"keyword missing an all-mask bit", true, 5, kAllBits, kKeywordAudio | kKeywordInstance, 5, kKeywordAudio,
         false},
        {"multi-bit keyword holding the all-mask", true, 5, kKeywordAudio, kKeywordAudio | kKeywordInstance, 5,
         kKeywordAudio | kKeywordInstance, true},
        {"all-mask met but any-mask missed", true, 5, kKeywordRegistry, kKeywordAudio, 5, kKeywordAudio, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EnableState state;
        state.Apply(c.enabled, c.sessionLevel, c.matchAny, c.matchAll);
        EXPECT_EQ(state.IsEnabled(c.eventLevel, c.eventKeyword), c.written);
    }
}

TEST(EnableStateTest, KeepsTheLevelPlusOneAndLevelZeroAs256) {
    // Level 0 means every level, so it is kept as 256, which is above 255, the highest event
    // level. Level 5 is kept as 6, and event levels 0 to 5 are below that.
    const struct {
        std::uint8_t level;
        std::uint32_t stored;
    } cases[] = {{0, 256}, {1, 2}, {4, 5}, {5, 6}, {255, 256}};
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.level));
        EnableState state;
        state.Apply(true, c.level, kAllBits, 0);
        EXPECT_EQ(state.LevelPlusOne(), c.stored);
    }
}

TEST(EnableStateTest, FollowsEverySessionChange) {
    EnableState state;
    // Before the first Apply the state must refuse even level 1 with keyword 0, which passes both
    // masks.
    EXPECT_FALSE(state.IsEnabled(1, 0));
    EXPECT_EQ(state.LevelPlusOne(), 0U);

    state.Apply(true, 5, kAllBits, 0);
    EXPECT_TRUE(state.IsEnabled(5, kKeywordAudio));

    state.Apply(true, 4, kKeywordInstance, 0);  // a session narrows what it wants
    // Refused by level alone, since the keyword matches the new mask. The next check is the
    // reverse: level 4 fits and only the keyword fails.
    EXPECT_FALSE(state.IsEnabled(5, kKeywordInstance));
    EXPECT_FALSE(state.IsEnabled(4, kKeywordAudio));
    EXPECT_TRUE(state.IsEnabled(4, kKeywordInstance));

    state.Apply(false, 0, 0, 0);
    EXPECT_FALSE(state.IsEnabled(4, kKeywordInstance));
    // A stored 0 stands for disabled. Session level 0 is kept as 256, so the two cannot be
    // confused.
    EXPECT_EQ(state.LevelPlusOne(), 0U);

    state.Apply(true, 0, kAllBits, 0);  // enabled again, now for every level
    EXPECT_TRUE(state.IsEnabled(5, kKeywordRegistry));
}

}  // namespace
}  // namespace vdm::trace
