#include "tests/support/run_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <system_error>
#include <vector>

namespace vdm::test {
namespace {

using namespace std::chrono_literals;

ProcessResult RunChild(const std::vector<std::string>& operations, const ProcessOptions& options = {}) {
    std::vector<std::string> arguments = {"vdm_test_child"};
    arguments.insert(arguments.end(), operations.begin(), operations.end());
    return RunProcess(BuiltProgram("vdm_test_child"), arguments, options);
}

struct ExitCase {
    std::vector<std::string> operations;
    int expectedExitCode;
};

TEST(RunProcessTest, ReportsTheExitCode) {
    const ExitCase cases[] = {
        {{}, 0},
        {{"exit", "3"}, 3},
        {{"exit", "255"}, 255},
        {{"out", "x", "exit", "42", "out", "never"}, 42},
#ifndef _WIN32
        {{"signal", "9"}, 128 + 9},  // killed by a signal: 128 + its number, as shells report it
        {{"signal", "15"}, 128 + 15},
#endif
    };
    for (const ExitCase& testCase : cases) {
        SCOPED_TRACE(testing::PrintToString(testCase.operations));
        EXPECT_EQ(RunChild(testCase.operations).exitCode, testCase.expectedExitCode);
    }
}

TEST(RunProcessTest, KeepsStandardOutputAndErrorApart) {
    const ProcessResult result = RunChild({"out", "one ", "err", "two ", "out", "three", "err", "four"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out, "one three");
    EXPECT_EQ(result.err, "two four");
}

// The child fills the error pipe before it writes any output: reading only one pipe at a time
// would leave both processes waiting for each other.
TEST(RunProcessTest, ReadsBothPipesWhileTheChildWrites) {
    constexpr std::size_t kBytes = 1 << 20;
    const ProcessResult result = RunChild({"spam", std::to_string(kBytes)});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.err, std::string(kBytes, 'e'));
    EXPECT_EQ(result.out, std::string(kBytes, 'o'));
}

TEST(RunProcessTest, KillsAChildThatOutlivesTheTimeout) {
    ProcessOptions options;
    // Long enough for the child to start and write, also under wine on a busy machine.
#ifdef _WIN32
    options.timeout = 5s;
#else
    options.timeout = 1s;
#endif
    const auto start = std::chrono::steady_clock::now();
    const ProcessResult result = RunChild({"out", "before", "sleep", "60000", "out", "after"}, options);
    EXPECT_EQ(result.exitCode, -1);
    EXPECT_EQ(result.out, "before") << "what the child wrote before it was killed is kept";
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s) << "the child was not killed";
}

// A program that runs until it is stopped (a server printing its address) ends as soon as it has
// printed the awaited text, long before the timeout; one that never prints it runs into the timeout.
TEST(RunProcessTest, StopsAChildOnceItPrintedTheAwaitedText) {
    ProcessOptions options;
    options.timeout = 120s;
    options.stopAfterOutput = "ready";
    const auto start = std::chrono::steady_clock::now();
    const ProcessResult result = RunChild({"out", "rea", "sleep", "200", "out", "dy", "sleep", "120000"}, options);
    EXPECT_EQ(result.exitCode, -1);
    EXPECT_EQ(result.out, "ready");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 60s) << "the child was not stopped at its text";

#ifdef _WIN32
    options.timeout = 5s;
#else
    options.timeout = 1s;
#endif
    options.stopAfterOutput = "never printed";
    EXPECT_EQ(RunChild({"out", "x", "sleep", "60000"}, options).out, "x");
}

// Arguments arrive exactly as given, however the system passes them (Windows joins them into
// one command line the child splits again).
TEST(RunProcessTest, PassesArgumentsUnchanged) {
    const std::vector<std::string> arguments = {
        "plain",
        "two words",
        "",
        "tab\there",
        "quote\"inside",
        "\"quoted\"",
        "trailing backslash\\",
        "trailing\\",
        "back\\\\\"slashes before a quote",
        "C:\\Program Files\\dir\\",
        "\\\\server\\share",
        "caf\xC3\xA9 \xE2\x9C\x93",
    };
    std::vector<std::string> operations = {"args"};
    std::string expected;
    for (const std::string& argument : arguments) {
        operations.push_back(argument);
        expected += argument + "\n";
    }
    const ProcessResult result = RunChild(operations);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(NormalizeNewlines(result.out), expected);
}

TEST(RunProcessTest, MissingProgramIsAnError) {
    EXPECT_THROW(RunProcess(BuiltProgram("vdm_no_such_program"), {"vdm_no_such_program"}), std::system_error);
}

TEST(NormalizeNewlinesTest, TurnsWindowsLineEndsIntoNewlines) {
    const struct {
        std::string text;
        std::string expected;
    } cases[] = {
        {"", ""},
        {"a\r\nb\r\n", "a\nb\n"},
        {"a\nb", "a\nb"},
        {"lone\rreturn\r", "lone\rreturn\r"},
        {"\r\r\n", "\r\n"},
    };
    for (const auto& testCase : cases) EXPECT_EQ(NormalizeNewlines(testCase.text), testCase.expected);
}

}  // namespace
}  // namespace vdm::test
