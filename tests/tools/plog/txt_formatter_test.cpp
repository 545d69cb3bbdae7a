/*
 * Checks the log line that TxtFormatter::Format returns, character for character, for records
 * whose time, severity and message are chosen by a table, while the running thread carries a name
 * that must not show up in the line.
 */
#include "tools/plog/txt_formatter.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/core/thread.h"
#include "tests/tools/plog/plog_test_support.h"

namespace vdm::plog::test {
namespace {

using namespace std::chrono_literals;

TEST(ManagerTxtFormatterTest, LineIsLocalTimeSeverityFieldAndMessageWithoutThreadName) {
    struct Case {
        const char* label;
        log::Clock::time_point time;
        int severity;
        const char* message;
        const char* expected;
    };
    // LocalInstant turns the wanted fields into an instant in the machine's own time zone, so the
    // expected text is the same in every zone. The severity name takes five characters plus a
    // space: WARN is followed by two spaces, ERROR by one.
    const Case cases[] = {
        {"warn", LocalInstant(2025, 3, 7, 9, 5, 2, 41ms), 3, "message text.",
         "2025-03-07 09:05:02.041 WARN  message text.\n"},
        {"five-letter name fills the field", LocalInstant(2026, 1, 2, 3, 4, 5, 6ms), 2, "x",
         "2026-01-02 03:04:05.006 ERROR x\n"},
        {"verb2", LocalInstant(2025, 6, 30, 0, 0, 0), 6, "v", "2025-06-30 00:00:00.000 VERB2 v\n"},
        {"unknown number prints as NONE", LocalInstant(2025, 12, 31, 23, 59, 59, 999ms), 42, "odd",
         "2025-12-31 23:59:59.999 NONE  odd\n"},
        {"negative number prints as NONE", LocalInstant(2025, 12, 31, 23, 59, 59), -1, "odd",
         "2025-12-31 23:59:59.000 NONE  odd\n"},
        {"a leading tag is the message's own", LocalInstant(2025, 3, 7, 9, 5, 2), 4, "[WEBVIEW] ready",
         "2025-03-07 09:05:02.000 INFO  [WEBVIEW] ready\n"},
        {"UTF-8 passes unchanged", LocalInstant(2025, 3, 7, 9, 5, 2), 5, "Lautsprecher (H\xC3\xB6hen)",
         "2025-03-07 09:05:02.000 VERB  Lautsprecher (H\xC3\xB6hen)\n"},
        {"empty message", LocalInstant(2025, 3, 7, 9, 5, 2), 1, "", "2025-03-07 09:05:02.000 FATAL \n"},
    };
    // A named thread: the manager's lines leave the name out all the same.
    platform::SetCurrentThreadName("MAIN");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(TxtFormatter::Format(TimedRecord(c.time, c.severity, c.message)), c.expected);
    }
    // The name belongs to the thread and would outlast this test, so it is set back to empty. The
    // checks above are EXPECTs, so a failed one still reaches this line.
    platform::SetCurrentThreadName("");
}

}  // namespace
}  // namespace vdm::plog::test
