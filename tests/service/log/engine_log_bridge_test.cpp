/*
 * Feeds severities and texts to EngineLogCallback as the engine would and looks at what a
 * capturing appender behind the main logger receives. Expected lines are compared without their
 * time stamp, because the callback's records carry the real time. The last test covers the
 * opposite direction, the severity that EngineLogSeverity derives from the main logger's maximum.
 */
#include "service/log/engine_log_bridge.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "tests/service/log/log_test_support.h"

namespace vdm::log::test {
namespace {

using EngineLogBridgeTest = LogTest;

// The line without its time stamp ("2025-03-07 09:05:02.041 " is 24 bytes).
std::string WithoutTime(const std::string& line) { return line.size() > 24 ? line.substr(24) : line; }

TEST_F(EngineLogBridgeTest, SeverityFilter) {
    // The bridge is stricter than the logger behind it: a logger with maximum 4 passes -1 and one
    // with maximum 10 passes 10, yet both are dropped here. Severities 0 to 9 get through if the
    // maximum allows them, and 0 gets through even at maximum 0.
    const struct {
        int maxSeverity;
        std::int32_t severity;
        const char* expected;  // nullptr: dropped
    } cases[] = {
        {4, -1, nullptr},
        {4, 0, "NONE  [MAIN] engine text\n"},
        {0, 0, "NONE  [MAIN] engine text\n"},
        {4, 1, "FATAL [MAIN] engine text\n"},
        {4, 4, "INFO  [MAIN] engine text\n"},
        {4, 5, nullptr},
        {10, 9, "VERB5 [MAIN] engine text\n"},
        {10, 10, nullptr},
        {10, 11, nullptr},
        {10, 1000, nullptr},
    };
    platform::SetCurrentThreadName("MAIN");
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.maxSeverity) + " / " + std::to_string(c.severity));
        // Needed for each row, since a later InitMainLogger would keep the first row's maximum and
        // the logger would still refer to an appender that has gone out of scope.
        ResetLoggersForTesting();
        CapturingAppender appender;
        InitMainLogger(c.maxSeverity, appender);
        EngineLogCallback(c.severity, "engine text");
        const auto entries = appender.Entries();
        if (!c.expected) {
            EXPECT_TRUE(entries.empty());
            continue;
        }
        ASSERT_EQ(entries.size(), 1U);
        EXPECT_EQ(entries[0].severity, c.severity);
        EXPECT_EQ(WithoutTime(entries[0].text), c.expected);
    }
}

TEST_F(EngineLogBridgeTest, LineCarriesTheCallingThreadsName) {
    CapturingAppender appender;
    InitMainLogger(4, appender);
    std::uint32_t deviceThreadId = 0;
    // Joining before the checks makes the id written by the thread, and its captured line, visible
    // here.
    std::thread([&] {
        platform::SetCurrentThreadName("Speakers (Studio)");
        deviceThreadId = platform::CurrentThreadId();
        EngineLogCallback(3, "from an instance call \xC3\xA4");
    }).join();
    // A new thread starts without a name, so its line has no bracketed prefix.
    std::thread([] { EngineLogCallback(3, "from an engine thread"); }).join();

    const auto entries = appender.Entries();
    ASSERT_EQ(entries.size(), 2U);
    EXPECT_EQ(WithoutTime(entries[0].text), "WARN  [Speakers (Studio)] from an instance call \xC3\xA4\n");
    EXPECT_EQ(entries[0].threadId, deviceThreadId);
    EXPECT_EQ(WithoutTime(entries[1].text), "WARN  from an engine thread\n");
}

// The first two calls run before any logger exists and must simply return. With a logger present,
// a null text still yields one record, with an empty message.
TEST_F(EngineLogBridgeTest, NoMainLoggerOrNoTextIsHarmless) {
    EngineLogCallback(0, "nobody listens");
    EngineLogCallback(2, nullptr);
    CapturingAppender appender;
    InitMainLogger(4, appender);
    EngineLogCallback(2, nullptr);
    EXPECT_EQ(appender.Messages(), std::vector<std::string>{""});
}

TEST_F(EngineLogBridgeTest, SeverityToldToTheEngine) {
    const struct {
        // Maximums from 1 to 10 are handed on unchanged; 0 and values outside the scale become 4.
        int mainMax;
        std::int32_t engine;
    } cases[] = {{-1, 4}, {0, 4}, {1, 1}, {4, 4}, {5, 5}, {10, 10}, {11, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mainMax);
        EXPECT_EQ(EngineLogSeverity(c.mainMax), c.engine);
    }
}

}  // namespace
}  // namespace vdm::log::test
