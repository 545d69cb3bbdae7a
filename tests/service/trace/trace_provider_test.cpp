// The provider against the system's tracing: Windows' (under wine on Linux hosts) or the POSIX
// sink. A session is stood in for by the sink's settings on POSIX and by the enable callback's
// entry point on Windows, where no session can be started by a test.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/core/environment.h"
#include "service/trace/trace.h"
#include "tests/service/trace/trace_test_support.h"

namespace vdm::trace::test {
namespace {

// Tests may return with the provider still registered: the base fixture unregisters it and clears
// the settings before and after each one.
class TraceProviderTest : public TraceTest {
protected:
    // Registers the provider with a session that wants every level and keyword.
    void RegisterEnabled() {
#ifdef _WIN32
        ASSERT_TRUE(RegisterProvider());
        // Level 0 sets no level limit, the any-mask with every bit set lets each keyword through,
        // and the all-mask of 0 demands none.
        ApplyEnableChange(true, 0, ~std::uint64_t{0}, 0);
#else
        // The settings go in before registration. The keyword settings stay unset, which the check
        // below expects to let audio events through.
        ASSERT_TRUE(platform::SetEnv("VDM_TRACE_FILE", TempPath("trace.jsonl").string()));
        ASSERT_TRUE(platform::SetEnv("VDM_TRACE_LEVEL", "0"));
        ASSERT_TRUE(RegisterProvider());
#endif
        // A failed ASSERT returns from this helper only, so the calling test still runs on.
        ASSERT_TRUE(IsEnabled(kLevelVerbose, kKeywordAudio));
    }
};

TEST_F(TraceProviderTest, RegistersOnceAndHandsOutAHandleWhileRegistered) {
    EXPECT_EQ(ProviderHandle(), nullptr);
    ASSERT_TRUE(RegisterProvider());
    const void* handle = ProviderHandle();
    EXPECT_NE(handle, nullptr);
    EXPECT_FALSE(RegisterProvider());  // one registration per process
    // The refused second registration must leave the first one's handle in place.
    EXPECT_EQ(ProviderHandle(), handle);

    UnregisterProvider();
    EXPECT_EQ(ProviderHandle(), nullptr);
    UnregisterProvider();  // a second time does nothing
    ASSERT_TRUE(RegisterProvider());
    EXPECT_NE(ProviderHandle(), nullptr);
}

TEST_F(TraceProviderTest, WritesNothingWhileNoSessionEnabledIt) {
    ASSERT_TRUE(RegisterProvider());
    // Keyword 0 passes a session's keyword masks and level 1 is the most severe real level, so
    // only the lack of a session can make this false.
    EXPECT_FALSE(IsEnabled(1, 0));
    // Counts are compared as differences, here and below, so events written earlier in the same
    // process do not matter.
    const WriteCounts before = Counts();

    TraceInstanceLife("Studio A", 3);
    Activity abandoned("Audio Loop", kLevelVerbose, kKeywordAudio);
    abandoned.Start("Studio A", 1);
    EXPECT_TRUE(IsZero(abandoned.Id()));  // no id without a session

    const WriteCounts after = Counts();
    EXPECT_EQ(after.written, before.written);
    EXPECT_EQ(after.failed, before.failed);
}

TEST_F(TraceProviderTest, HandsEveryEnabledEventToTheSystemWithoutFailure) {
    RegisterEnabled();
    const WriteCounts before = Counts();
    TraceInstanceLife("Studio A", 2);
    const WriteCounts after = Counts();
    // With two passes this is 16 + 2 * 12 = 40. The 16 are five activities with a start and a stop
    // each, plus six plain events; a pass is its own start and stop plus those of its five steps.
    EXPECT_EQ(after.written - before.written, kLifeEventsBesidesPasses + 2 * kEventsPerPass);
    EXPECT_EQ(after.failed, before.failed);
}

TEST_F(TraceProviderTest, GivesActivitiesIdsOnlyWhenEnabledAndRelatesThemToTheEnclosingOne) {
    ASSERT_TRUE(RegisterProvider());
    Activity beforeSession("WDM thread", kLevelInformation, kKeywordInstance);
    EXPECT_TRUE(IsZero(beforeSession.Id()));
    // Needed before RegisterEnabled, whose RegisterProvider would otherwise return false and fail
    // its ASSERT.
    UnregisterProvider();

    RegisterEnabled();
    Activity outer("WDM thread", kLevelInformation, kKeywordInstance);
    Activity inner("Loop", kLevelVerbose, kKeywordInstance, &outer);
    // Same name, level, keyword and parent as `inner`, to show that ids belong to the single
    // activity and not to its description.
    Activity other("Loop", kLevelVerbose, kKeywordInstance, &outer);
    Activity alone("registry watch", kLevelVerbose, kKeywordRegistry);
    // None of these activities was started: an enabled activity has its id from construction on.
    EXPECT_FALSE(IsZero(outer.Id()));
    EXPECT_FALSE(IsZero(inner.Id()));
    EXPECT_NE(std::memcmp(outer.Id().bytes, inner.Id().bytes, 16), 0);
    EXPECT_NE(std::memcmp(inner.Id().bytes, other.Id().bytes, 16), 0);
    EXPECT_EQ(std::memcmp(inner.RelatedId().bytes, outer.Id().bytes, 16), 0);
    EXPECT_TRUE(IsZero(outer.RelatedId()));
    EXPECT_TRUE(IsZero(alone.RelatedId()));

    // An activity the session does not want gets no id, though the provider is enabled.
    ApplyEnableChange(true, kLevelInformation, ~std::uint64_t{0}, 0);
    Activity filtered("Audio Loop", kLevelVerbose, kKeywordAudio, &outer);
    EXPECT_TRUE(IsZero(filtered.Id()));
    // The related id comes from the parent and does not depend on whether the activity itself
    // passes the filter.
    EXPECT_EQ(std::memcmp(filtered.RelatedId().bytes, outer.Id().bytes, 16), 0);
}

TEST_F(TraceProviderTest, WritesStartAndStopOnceAndTheAutomaticStopOnlyForAnOpenActivity) {
    RegisterEnabled();
    const struct {
        const char* label;
        // A plain function pointer is enough because none of the lambdas captures anything.
        void (*use)(Activity&);
        std::uint64_t events;  // including what the destructor writes
        // Read after `use` but before the destructor runs. In the left-open case Start writes one
        // event, IsStarted is still true, and the destructor adds the stop, which makes 2.
        bool startedAtEnd;
    } cases[] = {
        {"never started", [](Activity&) {}, 0, false},
        {"started and stopped", [](Activity& a) { a.Start("x"); a.Stop("x"); }, 2, false},
        {"started twice", [](Activity& a) { a.Start("x"); a.Start("x"); a.Stop("x"); }, 2, false},
        {"stopped without a start", [](Activity& a) { a.Stop("x"); }, 0, false},
        {"stopped twice", [](Activity& a) { a.Start("x", 1); a.Stop("x", 1); a.Stop("x", 1); }, 2, false},
        {"left open: stopped automatically", [](Activity& a) { a.Start("x"); }, 2, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const WriteCounts before = Counts();
        {
            // The inner block destroys the activity before the count below is read; without it an
            // automatic stop would be missed.
            Activity activity("Opening driver", kLevelVerbose, kKeywordInstance);
            c.use(activity);
            EXPECT_EQ(activity.IsStarted(), c.startedAtEnd);
        }
        EXPECT_EQ(Counts().written - before.written, c.events);
    }
}

TEST_F(TraceProviderTest, UnregisteringDisablesEveryEvent) {
    RegisterEnabled();
    UnregisterProvider();
    EXPECT_FALSE(IsEnabled(kLevelInformation, 0));
    const WriteCounts before = Counts();
    // Activities built and stopped on an unregistered provider must neither write nor count as
    // failures.
    TraceInstanceLife("Studio A", 1);
    EXPECT_EQ(Counts().written, before.written);
    EXPECT_EQ(Counts().failed, before.failed);
}

}  // namespace
}  // namespace vdm::trace::test
