/*
 * Exercises the logging statements from the macro through the filter and the record to the
 * appenders. Most tests install a CapturingAppender with InitMainLogger, run statements and
 * inspect the captured entries. The loggers are global state that the LogTest fixture resets
 * around each test; tests that need several maximums also reset between rows. MessageBuffer and
 * Passes are tested directly as well.
 */
#include "tools/plog/core/logger.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/thread.h"
#include "tests/service/log/log_test_support.h"

namespace vdm::log::test {
namespace {

using LoggerTest = LogTest;

// Every statement form once, in scale order, so that the captured severities show the filter.
void LogEverySeverity() {
    LOG(Severity::none) << "none";
    LOG_FATAL << "fatal";
    LOG_ERROR << "error";
    LOG_WARN << "warn";
    LOG_INFO << "info";
    LOG_VERB << "verb";
    LOG_VERB2 << "verb2";
    LOG_VERB3 << "verb3";
    LOG_VERB4 << "verb4";
    LOG_VERB5 << "verb5";
    LOG_DEBUG << "debug";
}

// Reduces the captured entries to their severities in the order written, so one comparison shows
// both what passed and that nothing was reordered.
std::vector<int> Severities(const CapturingAppender& appender) {
    std::vector<int> severities;
    for (const auto& entry : appender.Entries()) severities.push_back(entry.severity);
    return severities;
}

TEST_F(LoggerTest, VerbosityCountSelectsTheMaximumAndTheFilterFollowsIt) {
    // The maximum starts at 4 (INFO) and each count adds one: 1 gives 5 and 6 gives 10, the end of
    // the scale.
    const struct {
        int verboseCount;
        int maxSeverity;
        std::vector<int> written;
    } cases[] = {
        {0, 4, {0, 1, 2, 3, 4}},
        {1, 5, {0, 1, 2, 3, 4, 5}},
        {6, 10, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.verboseCount);
        // Without this the second row would keep the first row's maximum of 4.
        ResetLoggersForTesting();
        CapturingAppender appender;
        EXPECT_EQ(MaxSeverityForVerbosity(c.verboseCount), c.maxSeverity);
        InitMainLogger(MaxSeverityForVerbosity(c.verboseCount), appender);
        LogEverySeverity();
        EXPECT_EQ(Severities(appender), c.written);
    }
}

TEST_F(LoggerTest, PassesAndSeverityZeroAlwaysPasses) {
    // A severity passes if it is not above the maximum, and 0 passes even below that: with maximum
    // -3 the comparison alone would reject it.
    const struct {
        int maxSeverity;
        int severity;
        bool passes;
    } cases[] = {
        {4, 4, true}, {4, 5, false}, {10, 10, true}, {10, 11, false}, {0, 0, true},
        {0, 1, false}, {-3, 0, true}, {4, -1, true},  // below the scale is "more severe"
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.maxSeverity) + " / " + std::to_string(c.severity));
        EXPECT_EQ(Logger(c.maxSeverity).Passes(c.severity), c.passes);
    }
}

TEST_F(LoggerTest, FirstInitialisationFixesTheMaximumLaterOnesAddAppenders) {
    EXPECT_EQ(GetLogger(kMainLogger), nullptr);
    EXPECT_EQ(GetLogger(kAsyncLogger), nullptr);
    CapturingAppender first;
    CapturingAppender second;
    Logger& logger = InitMainLogger(4, first);
    // The second call returns the same logger and ignores its 10; only the appender is added. That
    // is why LOG_DEBUG further down reaches neither appender, while LOG_INFO reaches both.
    EXPECT_EQ(&InitMainLogger(10, second), &logger);
    EXPECT_EQ(GetLogger(kMainLogger), &logger);
    EXPECT_EQ(logger.MaxSeverity(), 4);
    EXPECT_EQ(GetLogger(kAsyncLogger), nullptr) << "instances are separate";

    LOG_INFO << "both";
    LOG_DEBUG << "neither";
    EXPECT_EQ(first.Messages(), std::vector<std::string>{"both"});
    EXPECT_EQ(second.Messages(), std::vector<std::string>{"both"});

    ResetLoggersForTesting();
    EXPECT_EQ(GetLogger(kMainLogger), nullptr);
    // Indexes outside the range, below zero or equal to the count, yield null as an unset logger
    // does.
    EXPECT_EQ(GetLogger(-1), nullptr);
    EXPECT_EQ(GetLogger(kLoggerCount), nullptr);
}

TEST_F(LoggerTest, FilteredOrLoggerlessStatementEvaluatesNoOperand) {
    int evaluated = 0;
    // Counts its own calls, so any evaluation of a dropped statement's operand shows up in the
    // total.
    auto operand = [&] { return ++evaluated; };
    LOG_INFO << operand();  // no logger yet
    CapturingAppender appender;
    InitMainLogger(4, appender);
    LOG_VERB << operand();
    ALOG_INFO << operand();  // no asynchronous logger
    EXPECT_EQ(evaluated, 0);
    // The counterpart that passes the filter, proving that the counter does react.
    LOG_INFO << operand();
    EXPECT_EQ(evaluated, 1);
}

TEST_F(LoggerTest, StatementKeepsTheCallersElseBound) {
    CapturingAppender appender;
    InitMainLogger(4, appender);
    const auto run = [](bool condition) {
        bool elseTaken = false;
        // The missing braces are the point of the test. If the macro expanded to a bare if, the
        // else would bind to that one, and run(false) would skip both and return false.
        if (condition)
            LOG_INFO << "then";
        else
            elseTaken = true;
        return elseTaken;
    };
    EXPECT_TRUE(run(false));
    EXPECT_FALSE(run(true));
    EXPECT_EQ(appender.Messages(), std::vector<std::string>{"then"});
}

TEST_F(LoggerTest, MessageTextOfEveryOperandKind) {
    CapturingAppender appender;
    InitMainLogger(10, appender);
    const char* nullText = nullptr;
    char mutableText[] = "mutable";
    // The rows hold easily confused operand types: int8_t must print as a number and not as a
    // character, 0.1f without the digits that widening to double would reveal, and a null char
    // pointer as "(null)" while a null void pointer gives "0x0".
    const struct {
        std::function<void()> statement;
        const char* expected;
    } cases[] = {
        {[] { LOG_INFO << "text " << std::string("string ") << std::string_view("view"); }, "text string view"},
        {[] { LOG_INFO << 0 << ' ' << -42 << ' ' << 4294967295U << ' ' << -9223372036854775807LL; },
         "0 -42 4294967295 -9223372036854775807"},
        {[] { LOG_INFO << static_cast<std::int8_t>(-5) << ' ' << static_cast<std::uint16_t>(65535); }, "-5 65535"},
        {[] { LOG_INFO << true << ' ' << false; }, "true false"},
        {[] { LOG_INFO << 1.5 << ' ' << 0.1f << ' ' << -2.0; }, "1.5 0.1 -2"},
        {[&] { LOG_INFO << nullText; }, "(null)"},
        {[&] { LOG_INFO << mutableText; }, "mutable"},
        {[] { LOG_INFO << reinterpret_cast<const void*>(std::uintptr_t{0x1234abcd}); }, "0x1234abcd"},
        {[] { LOG_INFO << static_cast<const void*>(nullptr); }, "0x0"},
        {[] { LOG_INFO << ""; }, ""},
    };
    for (const auto& c : cases) c.statement();
    const std::vector<std::string> messages = appender.Messages();
    // Messages are matched to rows by position, so a statement that wrote nothing or wrote twice
    // has to stop the test here, before the indexing below.
    ASSERT_EQ(messages.size(), std::size(cases));
    for (std::size_t i = 0; i < messages.size(); ++i) EXPECT_EQ(messages[i], cases[i].expected) << "case " << i;
}

TEST_F(LoggerTest, MessageBufferKeepsEveryByteAcrossTheInlineLimit) {
    // Lengths around the inline size, reached in pieces of various sizes.
    const std::size_t lengths[] = {0, 1, MessageBuffer::kInline - 1, MessageBuffer::kInline,
                                   MessageBuffer::kInline + 1, 2000, 100000};
    // The piece sizes make the buffer cross its inline limit in different ways: byte by byte, in
    // the middle of a piece, exactly at the end of one, and with a single piece larger than the
    // limit.
    const std::size_t pieces[] = {1, 7, MessageBuffer::kInline, 5000};
    for (std::size_t length : lengths) {
        for (std::size_t piece : pieces) {
            SCOPED_TRACE(std::to_string(length) + " in pieces of " + std::to_string(piece));
            std::string expected;
            // Steps of 7 through 26 letters visit every letter before repeating (a, h, o, v, c,
            // ...), so lost, doubled or swapped pieces change the text.
            for (std::size_t i = 0; i < length; ++i) expected.push_back(static_cast<char>('a' + i * 7 % 26));
            MessageBuffer buffer;
            // substr shortens the last piece: for length 2000 in pieces of 7 it starts at 1995 and
            // has 5 bytes. Length 0 appends nothing and must give an empty view.
            for (std::size_t at = 0; at < length; at += piece)
                buffer.Append(std::string_view(expected).substr(at, piece));
            EXPECT_EQ(buffer.View(), expected);
        }
    }
}

TEST_F(LoggerTest, RecordCarriesTheStatementsPlaceThreadAndTime) {
    CapturingAppender appender;
    InitMainLogger(4, appender);
    const auto before = Clock::now();
    // The logging statement has to stay on the very next line, or the expected number is wrong.
    const std::uint32_t line = __LINE__ + 1;
    LOG_INFO << "here";
    std::uint32_t otherThreadId = 0;
    // Joined before the closing time is taken, so this record's time must also lie between the two
    // readings.
    std::thread([&] {
        otherThreadId = platform::CurrentThreadId();
        LOG_INFO << "there";
    }).join();
    const auto after = Clock::now();

    const auto entries = appender.Entries();
    ASSERT_EQ(entries.size(), 2U);
    EXPECT_EQ(entries[0].line, line);
    // GoogleTest compiles the body of a TEST_F into a method called TestBody, which is the
    // function name the macro sees.
    EXPECT_EQ(entries[0].function, "TestBody");
    EXPECT_EQ(entries[0].object, nullptr);
    EXPECT_EQ(entries[0].threadId, platform::CurrentThreadId());
    EXPECT_EQ(entries[1].threadId, otherThreadId);
    EXPECT_NE(entries[0].threadId, entries[1].threadId);
    for (const auto& entry : entries) {
        EXPECT_LE(before, entry.time);
        EXPECT_LE(entry.time, after);
    }
}

TEST_F(LoggerTest, FailingAppenderDoesNotEscapeTheStatement) {
    // Stands for an appender whose output fails; the exception must end inside the statement, so
    // that logging can't interrupt the code that logs.
    struct ThrowingAppender final : IAppender {
        void Write(const Record&) override { throw std::runtime_error("disk full"); }
    } throwing;
    InitMainLogger(4, throwing);
    EXPECT_NO_THROW(LOG_INFO << "lost");
}

}  // namespace
}  // namespace vdm::log::test
