#include "platform/core/console.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/run_process.h"

namespace vdm::platform {
namespace {

struct AnsiCase {
    TextAttribute attribute;
    std::string expected;
};

TEST(AnsiSequenceTest, MapsTheAttributeWordToColourCodes) {
    const AnsiCase cases[] = {
        {0x00, "\x1b[30m"},            // black on the terminal's background
        {0x01, "\x1b[34m"},            // blue: attribute bit 0 is ANSI index 4
        {0x02, "\x1b[32m"},            // green stays index 2
        {0x04, "\x1b[31m"},            // red: attribute bit 2 is ANSI index 1
        {0x03, "\x1b[36m"},            // blue + green = cyan
        {0x05, "\x1b[35m"},            // blue + red = magenta
        {0x06, "\x1b[33m"},            // green + red = yellow
        {0x07, "\x1b[37m"},            // the usual console grey
        {0x08, "\x1b[90m"},            // intensity alone: bright black
        {0x0C, "\x1b[91m"},            // bright red
        {0x0E, "\x1b[93m"},            // bright yellow
        {0x0F, "\x1b[97m"},            // bright white
        {0x4F, "\x1b[97;41m"},         // bright white on red
        {0x1E, "\x1b[93;44m"},         // bright yellow on blue
        {0x70, "\x1b[30;47m"},         // black on grey
        {0x80, "\x1b[30;100m"},        // background intensity alone
        {0xC0, "\x1b[30;101m"},        // on bright red
        {0xFF, "\x1b[97;107m"},        // bright white on bright white
        {0xFF0F, "\x1b[97m"},          // bits above the two colours play no part
    };
    for (const AnsiCase& testCase : cases) {
        EXPECT_EQ(AnsiSequence(testCase.attribute), testCase.expected) << "attribute 0x" << std::hex << testCase.attribute;
    }
}

struct RedirectedCase {
    std::string name;
    std::string attribute;  // "-" for none
    std::string text;
    std::string expected;
};

// A child's standard error captured by RunProcess is a pipe, which is not a console: the text
// arrives as plain bytes, with no colour sequences and no colour change, attribute or not.
TEST(StderrConsoleTest, RedirectedStandardErrorGetsPlainText) {
    std::vector<RedirectedCase> cases = {
        {"with an attribute", "0x4F", "disk full\n", "disk full\n"},
        {"without an attribute", "-", "started", "started"},
        {"several lines", "0x0C", "one\ntwo\n", "one\ntwo\n"},
    };
#ifdef _WIN32
    // Windows writes the ANSI code page to a pipe; unmappable characters become '?'.
    const test::ProcessResult codePage = test::RunProcess(test::BuiltProgram("vdm_test_child"), {"vdm_test_child", "codepage"});
    if (test::NormalizeNewlines(codePage.out) == "1252\n") {
        cases.push_back({"non-ASCII text", "0x0E", "caf\xC3\xA9 \xE2\x9C\x93", "caf\xE9 ?"});
    }
#else
    cases.push_back({"non-ASCII text", "0x0E", "caf\xC3\xA9 \xE2\x9C\x93", "caf\xC3\xA9 \xE2\x9C\x93"});
#endif
    for (const RedirectedCase& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const test::ProcessResult result = test::RunProcess(
            test::BuiltProgram("vdm_test_child"), {"vdm_test_child", "console", testCase.attribute, testCase.text});
        ASSERT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(test::NormalizeNewlines(result.out), "console=0 saved=7\n");
        EXPECT_EQ(test::NormalizeNewlines(result.err), testCase.expected);
    }
}

}  // namespace
}  // namespace vdm::platform
