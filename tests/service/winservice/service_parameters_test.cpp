// The service's stored start options: the text the tool builds from its options, the command line
// the service main builds from the manager's arguments and that text, and its words.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/core/process.h"
#include "service/winservice/service_parameters.h"

namespace vdm::service {
namespace {

TEST(ServiceParameters, TextFromTheVerboseAndEventLogOptions) {
    struct Case {
        int verboseOptions;
        bool eventLog;
        const char* text;
    };
    const std::vector<Case> cases{
        {0, false, ""},
        {1, false, "-v "},
        {2, false, "-vv "},
        {3, true, "-vvv --event-log "},
        {4, false, "-vvvv "},
        {5, false, "-vvvvv "},
        {6, false, ""},
        {9, true, "--event-log "},
        {0, true, "--event-log "},
        {-1, false, ""},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(std::to_string(each.verboseOptions) + (each.eventLog ? " -e" : ""));
        EXPECT_EQ(ServiceParametersText(each.verboseOptions, each.eventLog), each.text);
    }
}

// The manager passes the service's name as the first argument, blanks and all; the stored text
// follows, in whatever shape it was stored.
TEST(ServiceParameters, CommandLineWordsAreTheNameWordsThenTheStoredWords) {
    const std::vector<std::string> arguments{"TOLVIX QUORVANE.CL drv"};
    const std::vector<std::string> expected{"TOLVIX", "QUORVANE.CL", "drv", "-v", "--event-log"};
    for (const char* stored : {"-v --event-log ", "-v --event-log", "-v     --event-log", "\n-v --event-log\n",
                               "\t-v \t\n\r --event-log\t", " \r\n-v  \n\n --event-log \r\n"}) {
        SCOPED_TRACE(stored);
        EXPECT_EQ(SplitServiceCommandLine(ServiceCommandLine(arguments, stored)), expected);
    }
}

TEST(ServiceParameters, WordsAreCutAtBlanksOnly) {
    struct Case {
        const char* line;
        std::vector<std::string> words;
    };
    const std::vector<Case> cases{
        {"a b c", {"a", "b", "c"}},
        {"  a  ", {"a"}},
        {"\r\n\ta\t\r\n", {"a"}},
        // Only a blank ends a word; what follows it of blanks, tabs and line ends goes with it.
        {"-v\t--event-log", {"-v\t--event-log"}},
        {"-v\n--event-log", {"-v\n--event-log"}},
        {"-v \t--event-log", {"-v", "--event-log"}},
        {"-v\t --event-log", {"-v\t", "--event-log"}},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.line);
        EXPECT_EQ(SplitServiceCommandLine(each.line), each.words);
    }
}

TEST(ServiceParameters, CommandLineEndsWithOneBlank) {
    EXPECT_EQ(ServiceCommandLine({}, ""), " ");
    EXPECT_EQ(ServiceCommandLine(std::vector<std::string>{"name"}, ""), "name ");
    EXPECT_EQ(ServiceCommandLine(std::vector<std::string>{"name", "x"}, "-v "), "name x -v ");
    EXPECT_EQ(ServiceCommandLine(std::vector<std::string>{"name"}, "-v"), "name -v ");
}

TEST(ServiceParameters, RegisteredCommandLineIsTheQuotedExecutableAndTheServiceOption) {
    EXPECT_EQ(ServiceBinaryPath(), "\"" + platform::ExecutablePath().string() + "\" --service");
}

}  // namespace
}  // namespace vdm::service
