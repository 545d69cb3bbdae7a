// Repeated lines on their way to the log: counted within a window instead of written, the count
// written once the window passes.
#include "service/log/repeat_filter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "service/log/async_log.h"
#include "tests/service/log/log_test_support.h"
#include "tools/plog/core/logger.h"

namespace vdm::log::test {
namespace {

using namespace std::chrono_literals;
using Steady = RepeatFilter::Steady;

using RepeatFilterTest = LogTest;

constexpr const char* kWriteFailed = "Failed to write audio to driver for Speakers";
constexpr const char* kReadFailed = "Failed to read audio from driver for Speakers";

// A line as the audio loop writes it: a statement, a severity, a text.
struct Line {
    int severity;
    std::uint32_t statement;
    std::string text;
};

// The lines given at the same instant t0 + `at`, in order.
struct Step {
    Steady::duration at;
    std::vector<Line> lines;
    std::vector<std::string> written;  // what reaches the sink after this step
};

TEST_F(RepeatFilterTest, RepeatsWithinTheWindowAreCountedAndTheCountIsWritten) {
    const Line write{4, 10, kWriteFailed};
    const Line read{4, 20, kReadFailed};
    struct Case {
        const char* what;
        std::vector<Step> steps;
    };
    const std::vector<Line> thousandWrites(1000, write);
    std::vector<Line> interleaved;
    for (int i = 0; i < 500; ++i) {
        interleaved.push_back(write);
        interleaved.push_back(read);
    }
    const Case cases[] = {
        {"a flood of one line",
         {{0ms, thousandWrites, {kWriteFailed}},
          {999ms, {}, {}},
          {1000ms, {}, {std::string("Suppressed 999 identical lines: ") + kWriteFailed}},
          {1001ms, {write, write}, {kWriteFailed}},
          {2001ms, {}, {"Suppressed 1 identical line: " + std::string(kWriteFailed)}}}},
        {"two lines taking turns (two devices, or a write and a read)",
         {{0ms, interleaved, {kWriteFailed, kReadFailed}},
          {1000ms,
           {},
           {std::string("Suppressed 499 identical lines: ") + kWriteFailed,
            std::string("Suppressed 499 identical lines: ") + kReadFailed}}}},
        {"the same text from another statement or of another severity is another line",
         {{0ms, {write, {4, 11, kWriteFailed}, {3, 10, kWriteFailed}}, {kWriteFailed, kWriteFailed, kWriteFailed}},
          {1000ms, {}, {}}}},
        {"a line not repeated in its window is written each time, without a count",
         {{0ms, {write}, {kWriteFailed}}, {1000ms, {write}, {kWriteFailed}}, {2000ms, {write}, {kWriteFailed}}}},
        {"a line too long to hold is always written",
         {{0ms,
           {{4, 10, std::string(RepeatFilter::kLongestText + 1, 'x')}, {4, 10, std::string(RepeatFilter::kLongestText + 1, 'x')}},
           {std::string(RepeatFilter::kLongestText + 1, 'x'), std::string(RepeatFilter::kLongestText + 1, 'x')}},
          {1000ms, {}, {}}}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        CapturingAppender sink;
        RepeatFilter filter(sink, 1s);
        const Steady::time_point t0 = Steady::now();
        std::size_t seen = 0;
        for (const Step& step : test.steps) {
            SCOPED_TRACE(std::chrono::duration_cast<std::chrono::milliseconds>(step.at).count());
            for (const Line& line : step.lines) {
                filter.Write(Record(line.severity, "AudioLoop", line.statement, nullptr, line.text), t0 + step.at);
            }
            filter.Tick(t0 + step.at);
            const std::vector<std::string> messages = sink.Messages();
            EXPECT_EQ(std::vector<std::string>(messages.begin() + static_cast<std::ptrdiff_t>(seen), messages.end()),
                      step.written);
            seen = messages.size();
        }
    }
}

// The count line keeps the repeated line's severity and statement; Flush writes the counts still
// pending (the relay's end); more distinct lines than slots push the oldest one's count out.
TEST_F(RepeatFilterTest, CountsKeepTheLinesValuesAndAreWrittenWhenFlushedOrPushedOut) {
    CapturingAppender sink;
    RepeatFilter filter(sink, 1s);
    const Steady::time_point t0 = Steady::now();
    for (int i = 0; i < 3; ++i) filter.Write(Record(3, "AudioLoop", 42, nullptr, kWriteFailed), t0);
    filter.Flush();
    auto entries = sink.Entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1].message, std::string("Suppressed 2 identical lines: ") + kWriteFailed);
    EXPECT_EQ(entries[1].severity, 3);
    EXPECT_EQ(entries[1].line, 42u);
    EXPECT_EQ(entries[1].function, "AudioLoop");
    filter.Flush();
    EXPECT_EQ(sink.Count(), 2u) << "a count is written once";

    CapturingAppender pushed;
    RepeatFilter small(pushed, 1h);
    small.Write(Record(4, "AudioLoop", 1, nullptr, "line 0"), t0);
    small.Write(Record(4, "AudioLoop", 1, nullptr, "line 0"), t0);
    for (std::size_t i = 1; i <= RepeatFilter::kSlots; ++i) {
        small.Write(Record(4, "AudioLoop", 1, nullptr, "line " + std::to_string(i)), t0 + std::chrono::milliseconds(i));
    }
    const std::vector<std::string> messages = pushed.Messages();
    ASSERT_EQ(messages.size(), RepeatFilter::kSlots + 2);
    EXPECT_EQ(messages[RepeatFilter::kSlots], "Suppressed 1 identical line: line 0");
}

// The relay filters what it replays: a failure logged on every pass of a spinning loop reaches the
// main logger as the line and its count.
TEST_F(RepeatFilterTest, TheRelayWritesAFloodOfOneLineAsTheLineAndItsCount) {
    CapturingAppender appender;
    InitMainLogger(4, appender);
    auto relay = StartAsyncLogging(1ms);
    for (int i = 0; i < 5000; ++i) {
        ALOG_INFO << "Failed to write audio to driver for " << "Speakers";
    }
    relay->Stop();
    const std::vector<std::string> messages = appender.Messages();
    ASSERT_EQ(messages.size(), 2u) << ::testing::PrintToString(messages);
    EXPECT_EQ(messages[0], kWriteFailed);
    EXPECT_TRUE(messages[1].starts_with("Suppressed ")) << messages[1];
    EXPECT_TRUE(messages[1].ends_with(std::string(" identical lines: ") + kWriteFailed)) << messages[1];
}

}  // namespace
}  // namespace vdm::log::test
