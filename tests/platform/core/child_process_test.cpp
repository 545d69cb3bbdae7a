// Running a program to its end with its output captured: what the device manager runs vdm-service
// with. The child is vdm_test_child, built beside the tests.
#include "platform/core/child_process.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/core/environment.h"
#include "tests/support/environment_scope.h"
#include "tests/support/run_process.h"
#include "tests/support/temporary_folder.h"

namespace vdm::platform {
namespace {

namespace fs = std::filesystem;

// The child's path is looked up anew at each use, and the list given to RunChildProcess holds only
// the words after the program's name.
fs::path Child() { return test::BuiltProgram("vdm_test_child"); }

// Puts a newline after each entry, the last included, so an empty entry shows as a blank line and
// an empty list gives empty text.
std::string Lines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

TEST(ChildProcess, CapturesBothStreamsAndTheExitCode) {
    const auto outcome = RunChildProcess(Child(), {"out", "printed", "err", "complained", "exit", "7"});
    ASSERT_TRUE(outcome) << outcome.error().text();
    EXPECT_EQ(outcome->exitCode, 7);
    EXPECT_EQ(test::NormalizeNewlines(outcome->standardOutput), "printed");
    EXPECT_EQ(outcome->standardError, "complained");
}

TEST(ChildProcess, OutputLargerThanAPipeOnBothStreamsDoesNotStall) {
    // 300000 bytes on each stream is more than a pipe commonly buffers (64 KiB by default on
    // Linux). A parent that read one stream to its end before the other would wait for a child
    // that is itself blocked writing to the full one.
    const auto outcome = RunChildProcess(Child(), {"spam", "300000"});
    ASSERT_TRUE(outcome) << outcome.error().text();
    EXPECT_EQ(outcome->exitCode, 0);
    EXPECT_EQ(outcome->standardOutput, std::string(300000, 'o'));
    EXPECT_EQ(outcome->standardError, std::string(300000, 'e'));
}

TEST(ChildProcess, ArgumentsArriveAsGivenWithNoShellBetween) {
    // Each entry breaks under a different kind of mishandling: an unquoted empty word vanishes, a
    // shell expands $HOME and * and splits at the semicolon, and on Windows, where the words
    // travel as one command line, backslashes before a quote need doubling. The fifth entry is two
    // backslashes followed by a quote.
    const std::vector<std::string> arguments = {
        "two words", "", "say \"hi\"", "trailing\\", "back\\\\\"slash", "$HOME", "a;b|c&d", "*", "%PATH%", "\t",
        "caf\xC3\xA9"};
    std::vector<std::string> command = {"args"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    const auto outcome = RunChildProcess(Child(), command);
    ASSERT_TRUE(outcome) << outcome.error().text();
    EXPECT_EQ(test::NormalizeNewlines(outcome->standardOutput), Lines(arguments));
}

TEST(ChildProcess, RunsInTheGivenWorkingFolder) {
    // The spaces in the folder's name also test that the working folder is passed on whole.
    const test::TemporaryFolder folder("vdm child folder");
    ChildProcessOptions options;
    options.workingFolder = folder.Path();
    const auto outcome = RunChildProcess(Child(), {"cwd"}, options);
    ASSERT_TRUE(outcome) << outcome.error().text();
    // Keeps the text before the first line end, be it \n or \r\n; with no line end at all,
    // find_first_of gives npos and the whole output is taken.
    const std::string printed = outcome->standardOutput.substr(0, outcome->standardOutput.find_first_of("\r\n"));
    // Going through u8string makes the path read the bytes as UTF-8; a plain char string would be
    // read in the ANSI code page on Windows.
    const fs::path printedFolder(std::u8string(printed.begin(), printed.end()));
    // Compares the folders themselves, not their spelling, so a symbolic link in the temporary
    // path does not fail the test.
    EXPECT_TRUE(fs::equivalent(printedFolder, folder.Path())) << printed;
}

TEST(ChildProcess, AMissingProgramIsAnErrorNotAnExitCode) {
    const test::TemporaryFolder folder;
    const auto outcome = RunChildProcess(folder.Path() / "no-such-program", {});
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), kErrorFileNotFound);
}

TEST(ChildProcess, TheProgramIsNeverLookedUpOnThePath) {
    // A bare name would be found on the search path by a shell or by a searching spawn: put the
    // child's folder first on it, from a working folder that does not hold the child.
    test::EnvironmentScope environment;
#ifdef _WIN32
    constexpr char kSeparator = ';';
#else
    constexpr char kSeparator = ':';
#endif
    ASSERT_TRUE(environment.Set("PATH", Child().parent_path().string() + kSeparator + GetEnv("PATH").value_or("")));
    const test::TemporaryFolder folder;
    ChildProcessOptions options;
    options.workingFolder = folder.Path();
    const auto outcome = RunChildProcess(Child().filename(), {"out", "found"}, options);
    // Passes when the start fails and also when something else ran; only the child's own "found"
    // shows that PATH was searched.
    EXPECT_FALSE(outcome && outcome->standardOutput == "found");
}

}  // namespace
}  // namespace vdm::platform
