/*
 * Pins down the exact text of both formatters: TxtFormatter with time, severity field, thread name
 * and message, and MessageOnlyFormatter with just the name and message. Records get a chosen time
 * through TimedRecord, so whole lines can be compared. The thread name is not part of the record
 * but is read while formatting, which is why the tests name the current thread before they call
 * Format.
 */
#include "service/log/formatters.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "tests/service/log/log_test_support.h"

namespace vdm::log::test {
namespace {

using namespace std::chrono_literals;

using FormattersTest = LogTest;

TEST_F(FormattersTest, TxtLineIsExactLocalTimeSeverityNameAndMessage) {
    struct Case {
        const char* label;
        Clock::time_point time;
        int severity;
        const char* threadName;
        const char* message;
        const char* expected;
    };
    // In the "cut, not rounded" row, 999999999ns must give .999; rounding up would carry through
    // every field into 2025-01-01 00:00:00.000. The row with the empty thread name shows that the
    // brackets vanish along with the name.
    const Case cases[] = {
        {"main thread info", LocalInstant(2025, 3, 7, 9, 5, 2, 41ms), 4, "MAIN", "message text.",
         "2025-03-07 09:05:02.041 INFO  [MAIN] message text.\n"},
        {"warn", LocalInstant(2025, 3, 7, 9, 5, 2, 41ms), 3, "MAIN", "message text.",
         "2025-03-07 09:05:02.041 WARN  [MAIN] message text.\n"},
        {"single digits are zero padded", LocalInstant(2026, 1, 2, 3, 4, 5, 6ms), 2, "MAIN", "x",
         "2026-01-02 03:04:05.006 ERROR [MAIN] x\n"},
        {"whole second", LocalInstant(2025, 6, 30, 0, 0, 0), 10, "", "debug",
         "2025-06-30 00:00:00.000 DEBUG debug\n"},
        {"milliseconds are cut, not rounded", LocalInstant(2024, 12, 31, 23, 59, 59, 999999999ns), 1, "dev",
         "end", "2024-12-31 23:59:59.999 FATAL [dev] end\n"},
        {"UTF-8 passes unchanged", LocalInstant(2025, 3, 7, 9, 5, 2, 41ms), 5, "Lautsprecher (Höhen)",
         "Pegel \xE2\x88\x92" "3 dB", "2025-03-07 09:05:02.041 VERB  [Lautsprecher (Höhen)] Pegel \xE2\x88\x92" "3 dB\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Must come before Format, which takes the name from the current thread.
        platform::SetCurrentThreadName(c.threadName);
        EXPECT_EQ(TxtFormatter::Format(TimedRecord(c.time, c.severity, c.message)), c.expected);
    }
}

TEST_F(FormattersTest, SeverityNameFillsAFiveCharacterFieldThenOneBlank) {
    // Names are padded to five characters and followed by a blank, so messages line up: "INFO"
    // gets one pad and the blank, "FATAL" only the blank. Values outside the scale read NONE.
    const struct {
        int severity;
        const char* field;
    } cases[] = {
        {0, "NONE  "},  {1, "FATAL "}, {2, "ERROR "}, {3, "WARN  "}, {4, "INFO  "},  {5, "VERB  "},
        {6, "VERB2 "},  {7, "VERB3 "}, {8, "VERB4 "}, {9, "VERB5 "}, {10, "DEBUG "}, {11, "NONE  "},
        {-1, "NONE  "}, {1000, "NONE  "},
    };
    const Clock::time_point time = LocalInstant(2025, 3, 7, 9, 5, 2);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.severity);
        const std::string line = TxtFormatter::Format(TimedRecord(time, c.severity, "m"));
        // The fixture leaves the thread unnamed, so the message follows the severity field
        // directly.
        EXPECT_EQ(line, std::string("2025-03-07 09:05:02.000 ") + c.field + "m\n");
    }
}

TEST_F(FormattersTest, ThreadNamePrefixRules) {
    struct Case {
        const char* threadName;
        const char* message;
        const char* txtTail;          // after "<time> INFO  "
        const char* messageOnlyText;  // the whole event-log text
    };
    // A message whose first character is '[' brings its own tag, so the txt line leaves the thread
    // name out, while the message-only text still adds it. A blank before the bracket is enough to
    // bring the name back, and an empty message keeps the blank after the name.
    const Case cases[] = {
        {"MAIN", "hello", "[MAIN] hello\n", "[MAIN] hello\n"},
        {"MAIN", "[Speakers] opened", "[Speakers] opened\n", "[MAIN] [Speakers] opened\n"},
        {"", "hello", "hello\n", "hello\n"},
        {"", "[tag] hello", "[tag] hello\n", "[tag] hello\n"},
        {"Speakers (Studio)", "a [b]", "[Speakers (Studio)] a [b]\n", "[Speakers (Studio)] a [b]\n"},
        {"MAIN", " [not first]", "[MAIN]  [not first]\n", "[MAIN]  [not first]\n"},
        {"MAIN", "", "[MAIN] \n", "[MAIN] \n"},
    };
    const Clock::time_point time = LocalInstant(2025, 3, 7, 9, 5, 2, 41ms);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.threadName) + " / " + c.message);
        platform::SetCurrentThreadName(c.threadName);
        const TimedRecord record(time, 4, c.message);
        EXPECT_EQ(TxtFormatter::Format(record), std::string("2025-03-07 09:05:02.041 INFO  ") + c.txtTail);
        EXPECT_EQ(MessageOnlyFormatter::Format(record), c.messageOnlyText);
    }
}

TEST_F(FormattersTest, NameIsTheFormattingThreadsNotTheLoggingThreads) {
    platform::SetCurrentThreadName("MAIN");
    const TimedRecord record(LocalInstant(2025, 3, 7, 9, 5, 2), 4, "queued");
    std::string txt;
    std::string messageOnly;
    // The record is made on MAIN but formatted on "relay", and both texts show "relay". Code that
    // hands records to another thread therefore has to set that thread's name to the one wanted in
    // the line.
    std::thread([&] {
        platform::SetCurrentThreadName("relay");
        txt = TxtFormatter::Format(record);
        messageOnly = MessageOnlyFormatter::Format(record);
    }).join();
    EXPECT_EQ(txt, "2025-03-07 09:05:02.000 INFO  [relay] queued\n");
    EXPECT_EQ(messageOnly, "[relay] queued\n");
}

}  // namespace
}  // namespace vdm::log::test
