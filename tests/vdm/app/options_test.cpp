/*
 * Checks how ParseOptions turns an argument vector, program name first, into either a set of
 * options or a text with an exit code. Help and errors both leave the options empty and fill
 * errorText; the exit code tells them apart, 0 for help and 1 for an error. Where options are
 * present, LogThreshold starts at 4 and rises with each verbose flag.
 */
#include "vdm/app/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vdm::app {
namespace {

// `words` leaves out the program name, which the test puts in front; the other fields are the
// expected results.
struct RunCase {
    std::vector<std::string> words;
    bool minimize;
    bool disableTray;
    bool admin;
    bool browser;
    int threshold;
};

TEST(ManagerOptions, FlagsInShortLongAndCombinedForms) {
    // Repeated verbose flags add up across both spellings: "-v", "--verbose", "-v" gives 4 + 3 =
    // 7. Short flags may share one dash, so "-mtv" sets minimize and disableTray and adds one to
    // the threshold, giving 5.
    const RunCase cases[] = {
        {{}, false, false, false, false, 4},
        {{"-m"}, true, false, false, false, 4},
        {{"--minimize", "--disabletray"}, true, true, false, false, 4},
        {{"-t"}, false, true, false, false, 4},
        {{"-a"}, false, false, true, false, 4},
        {{"--admin"}, false, false, true, false, 4},
        {{"-v"}, false, false, false, false, 5},
        {{"-vv"}, false, false, false, false, 6},
        {{"-v", "--verbose", "-v"}, false, false, false, false, 7},
        {{"-mtv"}, true, true, false, false, 5},
        {{"--browser", "-v"}, false, false, false, true, 5},
    };
    for (const RunCase& c : cases) {
        std::vector<std::string> arguments{"vdm-manager"};
        arguments.insert(arguments.end(), c.words.begin(), c.words.end());
        const ParsedOptions parsed = ParseOptions(arguments);
        const std::string shown = testing::PrintToString(c.words);
        // Must stop the test on failure, because the lines below dereference the options.
        ASSERT_TRUE(parsed.options) << shown << ": " << parsed.errorText;
        EXPECT_EQ(parsed.options->minimize, c.minimize) << shown;
        EXPECT_EQ(parsed.options->disableTray, c.disableTray) << shown;
        EXPECT_EQ(parsed.options->admin, c.admin) << shown;
        EXPECT_EQ(parsed.options->browser, c.browser) << shown;
        EXPECT_EQ(parsed.options->LogThreshold(), c.threshold) << shown;
        EXPECT_TRUE(parsed.errorText.empty()) << shown;
    }
}

TEST(ManagerOptions, HelpListsEveryOptionAndEndsWithZero) {
    for (const char* help : {"-h", "--help"}) {
        // A valid flag before the help flag does not turn the call into a normal run. The full
        // path is given so that the last check can tell the bare program name from it.
        const ParsedOptions parsed = ParseOptions({"/opt/vdm/vdm-manager", "-m", help});
        EXPECT_FALSE(parsed.options) << help;
        EXPECT_EQ(parsed.exitCode, 0) << help;
        for (const char* text : {"vdm-manager", "-h,--help", "Show help", "-m,--minimize", "Start application minimize",
                                 "-t,--disabletray", "Disable tray icon", "-a,--admin", "Start as admin",
                                 "-v,--verbose", "Be more verbose", "--browser",
                                 "Serve the pages to a local browser instead of opening a window"}) {
            EXPECT_NE(parsed.errorText.find(text), std::string::npos) << help << " lacks " << text << ":\n"
                                                                       << parsed.errorText;
        }
        EXPECT_EQ(parsed.errorText.find("/opt/vdm"), std::string::npos) << "the usage names the program, not its path";
    }
}

TEST(ManagerOptions, UnknownOptionsAndStrayWordsEndWithTheErrorAndTheUsage) {
    // Flags take no attached value, so even "--minimize=false" and "--verbose=3" are errors. The
    // last case shows that valid flags before a misspelt one do not rescue the call.
    const std::vector<std::vector<std::string>> cases = {
        {"-x"}, {"--tray"}, {"-m", "--verbose=2x"}, {"--minimize=false"}, {"--verbose=3"}, {"extra"}, {"-t", "--browser", "--minimise"}};
    for (const auto& words : cases) {
        std::vector<std::string> arguments{"vdm-manager"};
        arguments.insert(arguments.end(), words.begin(), words.end());
        const ParsedOptions parsed = ParseOptions(arguments);
        const std::string shown = testing::PrintToString(words);
        EXPECT_FALSE(parsed.options) << shown;
        EXPECT_EQ(parsed.exitCode, 1) << shown;
        // The parser's own message first, then the usage.
        const std::size_t usage = parsed.errorText.find("Show help");
        // Needed before the order check: a missing usage gives npos, the largest value, and any
        // line break would then seem to come before it. The two checks after it ask for a first
        // line that is not empty and ends ahead of the usage.
        EXPECT_NE(usage, std::string::npos) << shown << ":\n" << parsed.errorText;
        EXPECT_GT(parsed.errorText.find('\n'), 0U) << shown;
        EXPECT_LT(parsed.errorText.find('\n'), usage) << shown << ":\n" << parsed.errorText;
    }
}

TEST(ManagerOptions, AnEmptyArgumentVectorRunsWithTheDefaults) {
    // Not even a program name is there, so the parser must not count on a first element.
    const ParsedOptions parsed = ParseOptions({});
    ASSERT_TRUE(parsed.options);
    EXPECT_EQ(parsed.options->LogThreshold(), 4);
}

}  // namespace
}  // namespace vdm::app
