/*
 * Checks how messages from a library enter the log: LogLibraryMessage filters and labels them by
 * severity and writes their text untouched, and LibraryLogSeverity returns the level a library is
 * told to use. Both depend on the threshold set by Init, which is shared, so the loops reset the
 * loggers before each new Init.
 */
#include "tools/plog/library_log.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/tools/plog/plog_test_support.h"
#include "tools/plog/log.h"

namespace vdm::plog::test {
namespace {

using LibraryLogTest = PlogTest;

TEST_F(LibraryLogTest, MessagesKeepTheLibrarysSeverityUnderTheManagersRules) {
    // A message passes if its severity is not above the threshold, negative ones included, but 10
    // is dropped even at a threshold of 11. Severities without a name of their own, such as -3 and
    // 11, are labelled NONE.
    const struct {
        int threshold;
        std::int32_t severity;
        const char* expected;  // the line without its time; nullptr: dropped
    } cases[] = {
        {4, 0, "NONE  engine text\n"},  {4, 1, "FATAL engine text\n"}, {4, 3, "WARN  engine text\n"},
        {4, 4, "INFO  engine text\n"},  {4, 5, nullptr},               {5, 5, "VERB  engine text\n"},
        {9, 9, "VERB5 engine text\n"},  {10, 10, nullptr},              {11, 10, nullptr},
        {11, 11, "NONE  engine text\n"}, {4, 11, nullptr},              {4, -3, "NONE  engine text\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.threshold) + " / " + std::to_string(c.severity));
        log::ResetLoggersForTesting();
        const std::string written = StderrOf([&] {
            Init(c.threshold);
            LogLibraryMessage(c.severity, "engine text");
        });
        EXPECT_EQ(WithoutTime(written), c.expected ? c.expected : "");
    }
}

TEST_F(LibraryLogTest, TextIsWrittenAsItIsNeverReadAsAFormat) {
    const std::string written = StderrOf([] {
        Init(4);
        LogLibraryMessage(3, "100% done, %d %v %q left \xC3\xA4");
        LogLibraryMessage(2, "");
    });
    // The output holds two lines, each with its own time, so it is cut after the first newline and
    // the time is removed from each piece.
    EXPECT_EQ(WithoutTime(written.substr(0, written.find('\n') + 1)), "WARN  100% done, %d %v %q left \xC3\xA4\n");
    // An empty text still makes a line, with the label, a blank and the newline.
    EXPECT_EQ(WithoutTime(written.substr(written.find('\n') + 1)), "ERROR \n");
}

TEST_F(LibraryLogTest, LibrariesAreToldTheThresholdButNeverDebug) {
    EXPECT_EQ(LibraryLogSeverity(), 0);  // before the log is set up
    const struct {
        int threshold;
        // This is the threshold held to at most 9, one below DEBUG: 12 gives 9.
        std::int32_t told;
    } cases[] = {{4, 4}, {5, 5}, {9, 9}, {10, 9}, {12, 9}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.threshold);
        log::ResetLoggersForTesting();
        StderrOf([&] { Init(c.threshold); });
        EXPECT_EQ(LibraryLogSeverity(), c.told);
    }
}

}  // namespace
}  // namespace vdm::plog::test
