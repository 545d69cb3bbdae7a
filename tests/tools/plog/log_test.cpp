/*
 * Checks which severities get through the log and when their messages are made. Init sets the
 * threshold, in part from a verbose count by way of MaxSeverityForVerbosity, and GetSeverity reads
 * it back. Level is then called inside StderrOf, so that the lines that came through can be
 * compared. Fatal ends the process and therefore runs in a death test.
 */
#include "tools/plog/log.h"

#include <gtest/gtest.h>

#include <ostream>
#include <sstream>
#include <string>

#include "tests/tools/plog/plog_test_support.h"
#include "tools/plog/core/severity.h"

namespace vdm::plog::test {
namespace {

// The numbers of the lines "at <n>" that reached standard error, in order, blank-separated.
std::string SeveritiesWritten(const std::string& written) {
    std::istringstream lines(written);
    std::string line;
    std::string numbers;
    while (std::getline(lines, line)) {
        // The label and a blank stand before the message, so " at " is found in front of the
        // number. Skipping its four characters leaves the number, be it -1 or 11.
        const auto at = line.find(" at ");
        if (at == std::string::npos) continue;
        if (!numbers.empty()) numbers += ' ';
        numbers += line.substr(at + 4);
    }
    return numbers;
}

using ManagerLogTest = PlogTest;

TEST_F(ManagerLogTest, ThresholdIsFourPlusTheVerboseCountAndDebugNeverWritten) {
    const struct {
        // A count of 6 raises the threshold to 10 but adds no line, so its row equals that of 5.
        // With 7 the threshold is 11, and 11 appears while 10 is still missing.
        int verboseCount;
        const char* written;  // of -1 and 0 to 11
    } cases[] = {
        {0, "-1 0 1 2 3 4"},
        {1, "-1 0 1 2 3 4 5"},
        {2, "-1 0 1 2 3 4 5 6"},
        {5, "-1 0 1 2 3 4 5 6 7 8 9"},
        {6, "-1 0 1 2 3 4 5 6 7 8 9"},
        {7, "-1 0 1 2 3 4 5 6 7 8 9 11"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.verboseCount);
        log::ResetLoggersForTesting();
        const std::string written = StderrOf([&] {
            Init(log::MaxSeverityForVerbosity(c.verboseCount));
            for (int severity = -1; severity <= 11; ++severity) Level(severity, "at %d", severity);
        });
        // The threshold is reported in full, 10 for a count of 6, even though nothing is written
        // at 10.
        EXPECT_EQ(GetSeverity(), 4 + c.verboseCount);
        EXPECT_EQ(SeveritiesWritten(written), c.written) << written;
    }
}

TEST_F(ManagerLogTest, NothingIsWrittenBeforeInit) {
    // A threshold of 0 would admit severity 0, yet the calls below write nothing. A log that is
    // not set up is thus a state of its own, not just a low threshold.
    EXPECT_EQ(GetSeverity(), 0);
    const std::string written = StderrOf([] {
        Level(0, "none");
        Level(1, "fatal");
        Log(0, "none");
    });
    EXPECT_EQ(written, "");
}

// A value that counts how often it is turned into text.
struct CountedValue {
    // The count lives outside the value, so it can go up through a const reference and is shared
    // by copies. The int must outlive them.
    int* renderings;
};
std::ostream& operator<<(std::ostream& stream, const CountedValue& value) {
    ++*value.renderings;
    return stream << "counted";
}

TEST_F(ManagerLogTest, MessageIsMadeOnlyWhenTheSeverityPasses) {
    int renderings = 0;
    const CountedValue value{&renderings};
    const std::string written = StderrOf([&] {
        Init(log::MaxSeverityForVerbosity(6));
        Level(10, "debug %v", value);  // admitted by the threshold, but DEBUG is never written
        Level(11, "above %v", value);
        // Checked before the next call, which is the one that may raise the count. The arguments
        // are passed in any case; only turning them into text is put off.
        EXPECT_EQ(renderings, 0);
        Level(9, "verb5 %v", value);
    });
    EXPECT_EQ(renderings, 1);
    EXPECT_EQ(WithoutTime(written), "VERB5 verb5 counted\n");
}

TEST(ManagerLogDeathTest, FatalWritesItsLineThenEndsWithExitCodeOne) {
    // In this style the child process runs the test binary anew up to this test, instead of going
    // on from a bare fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The block runs in the child, so its exit does not end the test run. The text is a pattern
    // that may match anywhere in the child's error output, so the time before FATAL does not
    // matter.
    EXPECT_EXIT(
        {
            Init(4);
            Fatal("Can not start the web server: %v", "port 42000 in use");
        },
        ::testing::ExitedWithCode(1), "FATAL Can not start the web server: port 42000 in use");
}

}  // namespace
}  // namespace vdm::plog::test
