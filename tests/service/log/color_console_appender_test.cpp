/*
 * Checks the colour chosen for each severity and the text that reaches standard error when it is
 * not a console. The first test calls SeverityAttribute directly, so it needs no console. The
 * second sends standard error to a temporary file, builds the appender only then, writes records
 * with a fixed time and compares the whole file.
 */
#include "service/log/color_console_appender.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/service/log/log_test_support.h"
#include "tests/support/file_text.h"
#include "tests/support/run_process.h"
#include "tests/support/stderr_to_file.h"

namespace vdm::log::test {
namespace {

using namespace std::chrono_literals;

TEST(SeverityAttributeTest, EverySeverityWithTwoSavedAttributes) {
    // expected with the saved grey on black (0x07) and with bright white on blue (0x1F); 0 = none
    const struct {
        // Most rows replace only the low four bits, the foreground, and keep the saved background:
        // severity 3 turns 0x07 into 0x0E and 0x1F into 0x1E. Severity 1 sets both halves, hence
        // 0x4F in both columns.
        int severity;
        int onBlack;
        int onBlue;
    } cases[] = {
        {-1, 0, 0},      {0, 0, 0},       {1, 0x4F, 0x4F}, {2, 0x0C, 0x1C}, {3, 0x0E, 0x1E},
        {4, 0x0F, 0x1F}, {5, 0x0B, 0x1B}, {6, 0x0D, 0x1D}, {7, 0x03, 0x13}, {8, 0x05, 0x15},
        {9, 0x09, 0x19}, {10, 0x07, 0x17}, {11, 0, 0},
    };
    // Both sides are compared as text, so that an absent attribute shows as "none" in a failure
    // message.
    const auto text = [](std::optional<platform::TextAttribute> attribute) {
        return attribute ? std::to_string(*attribute) : std::string("none");
    };
    const auto expected = [](int attribute) { return attribute ? std::to_string(attribute) : std::string("none"); };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.severity);
        EXPECT_EQ(text(SeverityAttribute(c.severity, 0x07)), expected(c.onBlack));
        EXPECT_EQ(text(SeverityAttribute(c.severity, 0x1F)), expected(c.onBlue));
    }
}

// The C runtime of Windows writes "\r\n" for "\n" to a text-mode stream.
std::string ReadFile(const std::filesystem::path& path) {
    return vdm::test::NormalizeNewlines(vdm::test::FileText(path));
}

using ColorConsoleAppenderTest = LogTest;

TEST_F(ColorConsoleAppenderTest, RedirectedStandardErrorGetsThePlainFormattedLines) {
    // The thread id in the name keeps test processes running at the same time from sharing a file.
    const auto path = std::filesystem::temp_directory_path() /
                      ("vdm_log_console_" + std::to_string(platform::CurrentThreadId()) + ".txt");
    platform::SetCurrentThreadName("MAIN");
    const Clock::time_point time = LocalInstant(2025, 3, 7, 9, 5, 2, 41ms);
    {
        // Declared before the appender, so it is destroyed after it; the block ends both before
        // the file is read.
        vdm::test::StderrToFile redirect(path);
        ColorConsoleAppender appender;  // probes standard error now: a file, not a console
        // 0 and 42 have no name of their own on the scale and both print as NONE.
        for (int severity : {0, 1, 3, 4, 10, 42}) appender.Write(TimedRecord(time, severity, "line"));
        appender.Write(TimedRecord(time, 4, "[Speakers] tagged"));
    }
    const std::string written = ReadFile(path);
    std::filesystem::remove(path);
    EXPECT_EQ(written,
              "2025-03-07 09:05:02.041 NONE  [MAIN] line\n"
              "2025-03-07 09:05:02.041 FATAL [MAIN] line\n"
              "2025-03-07 09:05:02.041 WARN  [MAIN] line\n"
              "2025-03-07 09:05:02.041 INFO  [MAIN] line\n"
              "2025-03-07 09:05:02.041 DEBUG [MAIN] line\n"
              "2025-03-07 09:05:02.041 NONE  [MAIN] line\n"
              "2025-03-07 09:05:02.041 INFO  [Speakers] tagged\n");
}

}  // namespace
}  // namespace vdm::log::test
