// The program entry: the real vdm-service executable run with the command lines users type, and
// the dispatch to the tool's commands observed in-process through a recording command table.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/event.h"
#include "service/commands.h"
#include "service/processing_mode.h"
#include "service/program_entry.h"
#include "tests/service/engine/engine_files.h"
#include "tests/support/run_process.h"
#include "tools/plog/core/logger.h"

namespace vdm::service {
namespace {

// Compared whole against standard output for -h and --help, and again as the tail of every
// ParseError text, so a change to one space or one line of the program's help has to be made here
// too.
const std::string kHelp =
    "Usage: vdm-service [options]\n"
    "  -h,--help                   : print this help\n"
    "  -V,--version                : get version\n"
    "  -v,--verbose                : be more verbose\n"
    "  -e,--event-log              : log to Windows'event log\n"
    "  -D,--install-driver         : install driver\n"
    "  -a,--add-device             : add device\n"
    "  -r,--remove-device=ID       : remove device (use 'all' to remove all)\n"
    "  -b,--reboot-info            : if reboot is needed, returns 2 instead of asking user\n"
    "  -I,--install-service        : installs the service\n"
    "  -U,--uninstall-service      : uninstalls the service\n"
    "  -S,--start-service          : starts the service\n"
    "  -R,--restart-service        : restarts the service\n"
    "  -K,--stop-service           : stops the service\n"
    "  -P,--set-service-parameters : set the service parameters\n";

// A command line mistake is reported in three parts: the diagnostic after the program name, the
// fixed question, and the full help. The cases expect all of it on standard error, with nothing on
// standard output and exit code 1.
std::string ParseError(const std::string& diagnostic) {
    return "vdm-service: " + diagnostic + "\nInvalid command line parameter ?\n" + kHelp;
}

// The one line processing mode logs when the engine library is missing, after its local time
// stamp ("2025-03-07 09:05:02.041 ").
std::string LibraryNotLoadedLine() {
    // The file name is taken from kEngineLibraryFile, so the expected line follows that constant.
    // The time stamp is left out because it differs on each run; IsStampedLogLine checks it by
    // shape.
    return "FATAL [MAIN] " + std::string(kEngineLibraryFile) + " can not be loaded\n";
}

// True when `text` is a time stamp followed by exactly `line`. (Written out: std::regex does not
// link in the Windows cross build.)
bool IsStampedLogLine(std::string_view text, std::string_view line) {
    // A 'd' stands for one digit and every other character for itself, including the space at the
    // end: 24 characters in all.
    constexpr std::string_view kStampShape = "dddd-dd-dd dd:dd:dd.ddd ";
    // Comparing the total length first keeps text[i] in range in the loop below, and it also
    // rejects output with a second log line after the expected one. For a line of 40 characters
    // only a text of 64 passes.
    if (text.size() != kStampShape.size() + line.size()) {
        return false;
    }
    for (std::size_t i = 0; i < kStampShape.size(); ++i) {
        const bool digit = text[i] >= '0' && text[i] <= '9';
        // The comparison with 'd' is the condition of the ?: expression: at a 'd' position a
        // non-digit fails, elsewhere any difference from the shape fails. Values are not checked,
        // so month 99 would pass.
        if (kStampShape[i] == 'd' ? !digit : text[i] != kStampShape[i]) {
            return false;
        }
    }
    return text.substr(kStampShape.size()) == line;
}

// One run of the executable and what it must leave behind. errIsLogLine comes last and has a
// default, so cases with an exact error text can leave it out.
struct ExecutableCase {
    const char* name;
    std::vector<std::string> arguments;  // after the program name
    bool posixlyCorrect;
    int exitCode;
    std::string out;
    std::string err;            // exact, unless errIsLogLine
    bool errIsLogLine = false;  // err is one log line after its time stamp
};

TEST(ProgramEntryExecutable, CommandLinesEndWithTheirOutputAndExitCode) {
    const std::string notLoaded = LibraryNotLoadedLine();
    const std::vector<ExecutableCase> cases{
        {"help", {"-h"}, false, 0, kHelp, ""},
        {"long help", {"--help"}, false, 0, kHelp, ""},
        {"version", {"-V"}, false, 0, "1.0.0.13\n", ""},
        {"long version", {"--version"}, false, 0, "1.0.0.13\n", ""},
        {"help ends before the version", {"-h", "-V"}, false, 0, kHelp, ""},
        {"version ends before the help", {"-V", "-h"}, false, 0, "1.0.0.13\n", ""},
        {"options before help are read", {"-v", "-b", "-I", "-h"}, false, 0, kHelp, ""},
        {"unknown short option", {"-x"}, false, 1, "", ParseError("unknown option -- x")},
        {"-r as the last word", {"-r"}, false, 1, "", ParseError("option requires an argument -- r")},
        {"--remove-device alone", {"--remove-device"}, false, 1, "",
         ParseError("option requires an argument -- remove-device")},
        {"ambiguous prefix", {"--ver"}, false, 1, "", ParseError("ambiguous option -- ver")},
        {"argument to an option without one", {"--help=x"}, false, 1, "",
         ParseError("option doesn't take an argument -- help")},
        {"unknown long option", {"--bogus"}, false, 1, "", ParseError("unknown option -- bogus")},
        {"mistake before a command", {"-x", "-D"}, false, 1, "", ParseError("unknown option -- x")},
        {"mistake after help is never read", {"-h", "-x"}, false, 0, kHelp, ""},
        // The device commands themselves run against the reference driver in their own tests.
        {"mistake after a command is never read", {"-r", "NO#SUCH#0000", "-x"}, false, 1, "",
         "ERROR [MAIN] Did not find the Device NO\\SUCH\\0000 to remove\n", true},
        {"service operation on a service that is not installed", {"-v", "-S"}, false, 1, "",
         "Service Operation failed\n"},
        {"no arguments: processing mode", {}, false, 1, "", notLoaded, true},
        {"unique prefix, then processing mode", {"--verb"}, false, 1, "", notLoaded, true},
        {"most verbose processing mode logs the same", {"-v", "-v", "-v", "-v", "-v", "-v"}, false, 1, "", notLoaded,
         true},
        {"words that are not options are passed over", {"word", "-v"}, false, 1, "", notLoaded, true},
        {"word, then a mistake", {"word", "-x"}, false, 1, "", ParseError("unknown option -- x")},
        {"POSIXLY_CORRECT stops at the word", {"word", "-x"}, true, 1, "", notLoaded, true},
        {"-- ends the options", {"--", "-x"}, false, 1, "", notLoaded, true},
        {"event log: nothing on standard error", {"-e"}, false, 1, "", ""},
    };

    // A copy alone in a folder of its own and started there: the engine library the build puts
    // beside the programs is found neither beside it nor in its current folder.
    const test::TemporaryFolder scratch;
    // The program is copied once and all cases run that copy, so they also share the scratch
    // folder as working directory and system root.
    const std::filesystem::path program = test::CopyInto(test::BuiltProgram("vdm-service"), scratch.Path());
    for (const ExecutableCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The argument list begins with the program name, which is why a case lists only the words
        // after it.
        std::vector<std::string> arguments{"vdm-service"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        test::ProcessOptions options;
        // With POSIXLY_CORRECT set, option reading ends at the first word that is not an option.
        // The words "word -x" show the difference: without it -x is reached and is a mistake, with
        // it -x is never read and processing mode starts.
        options.environment["POSIXLY_CORRECT"] = c.posixlyCorrect ? std::optional<std::string>("1") : std::nullopt;
        // On Linux the service operations find an empty system of their own there.
        options.environment["VDM_SYSROOT"] = scratch.Path().string();
        options.workingDirectory = scratch.Path();

        const test::ProcessResult result = test::RunProcess(program, arguments, options);
        // The expected texts use "\n" alone, while a Windows program's text output usually ends
        // lines with "\r\n", so both streams are normalized before they are compared.
        const std::string out = test::NormalizeNewlines(result.out);
        const std::string err = test::NormalizeNewlines(result.err);
        // These checks are EXPECT and not ASSERT, so one failing case still shows its exit code
        // and both streams, and the remaining cases still run.
        EXPECT_EQ(result.exitCode, c.exitCode);
        EXPECT_EQ(out, c.out);
        if (c.errIsLogLine) {
            EXPECT_TRUE(IsStampedLogLine(err, c.err)) << "standard error:\n" << err;
        } else {
            EXPECT_EQ(err, c.err);
        }
    }
}

// Records what the command line asked for, and the state the entry had set up when it asked.
class RecordingCommands {
public:
    // The functions capture `this`, so the recorder must outlive the table and every call made
    // through it. Each entry returns a code of its own, 21 to 24, which lets a test see that
    // ProgramEntry hands back the result of the command it ran.
    ToolCommands Table() {
        return {
            .installDriver = [this](const DeviceCommandOptions& options) { return Record("installDriver", options, 21); },
            .addDevice = [this](const DeviceCommandOptions& options) { return Record("addDevice", options, 22); },
            .removeDevice =
                [this](std::string_view id, const DeviceCommandOptions& options) {
                    // The brackets make an empty ID visible: "--remove-device=" is recorded as
                    // "removeDevice[]".
                    return Record("removeDevice[" + std::string(id) + "]", options, 23);
                },
            .serviceOperation =
                [this](ServiceOperation operation, int verbosity, bool eventLog) {
                    // A service operation receives verbosity and event log choice as arguments, so
                    // these are recorded instead of the main logger's state. The operation is
                    // written as its enum number; reordering ServiceOperation would change the
                    // expected strings.
                    calls_.push_back("serviceOperation " + std::to_string(static_cast<int>(operation)) +
                                     " verbosity=" + std::to_string(verbosity) +
                                     " eventLog=" + (eventLog ? "true" : "false"));
                    return 24;
                },
        };
    }
    const std::vector<std::string>& Calls() const { return calls_; }

private:
    // The device commands log through the main logger and take the reboot prompt from the options.
    int Record(const std::string& command, const DeviceCommandOptions& options, int exitCode) {
        // Looked up at the moment of the call, so the record shows what the options before the
        // command had set up. Without any -v the expected maximum is 4 and each -v adds one; a
        // missing logger is recorded as "none" and not dereferenced.
        const log::Logger* logger = log::GetLogger(log::kMainLogger);
        calls_.push_back(command + " max=" + (logger ? std::to_string(logger->MaxSeverity()) : "none") +
                         " prompt=" + (options.promptForReboot ? "yes" : "no"));
        return exitCode;
    }
    // In order of arrival. Comparing the whole list also proves that no second command ran.
    std::vector<std::string> calls_;
};

// The main logger is shared by the whole process and ProgramEntry sets it up, so it is dropped
// before and after each test to keep one test's verbosity out of the next.
class ProgramEntryDispatch : public ::testing::Test {
protected:
    void SetUp() override { Reset(); }
    void TearDown() override { Reset(); }
    static void Reset() { log::ResetLoggersForTesting(); }
};

// The cases pin down two kinds of timing. A device command runs as soon as it is read, so "-D -v
// -v" sees maximum 4 and "-D -b" still prompts. A service operation waits for the end of the
// options, so "-I -v --event-log" runs with verbosity 5 and the event log on, "-I -K" runs only
// the later operation, and "-I -D" runs only the device command.
TEST_F(ProgramEntryDispatch, CommandsRunWithTheStateOfTheOptionsBeforeThem) {
    struct Case {
        std::vector<std::string> arguments;
        int exitCode;
        std::vector<std::string> calls;
    };
    const std::vector<Case> cases{
        {{"-v", "-v", "-D"}, 21, {"installDriver max=6 prompt=yes"}},
        {{"-D", "-v", "-v"}, 21, {"installDriver max=4 prompt=yes"}},
        {{"-vv", "-a"}, 22, {"addDevice max=6 prompt=yes"}},
        {{"-b", "-D"}, 21, {"installDriver max=4 prompt=no"}},
        {{"-D", "-b"}, 21, {"installDriver max=4 prompt=yes"}},
        {{"--reboot-info", "-D"}, 21, {"installDriver max=4 prompt=no"}},
        {{"-r", "all"}, 23, {"removeDevice[all] max=4 prompt=yes"}},
        {{"-rall"}, 23, {"removeDevice[all] max=4 prompt=yes"}},
        {{"--remove-device="}, 23, {"removeDevice[] max=4 prompt=yes"}},
        {{"--remove-device", "ROOT\\X\\0001", "-x"}, 23, {"removeDevice[ROOT\\X\\0001] max=4 prompt=yes"}},
        {{"-I", "-K"}, 24, {"serviceOperation 6 verbosity=4 eventLog=false"}},
        {{"-vvv", "-e", "-I"}, 24, {"serviceOperation 1 verbosity=7 eventLog=true"}},
        {{"-I", "-v", "--event-log"}, 24, {"serviceOperation 1 verbosity=5 eventLog=true"}},
        {{"-U"}, 24, {"serviceOperation 2 verbosity=4 eventLog=false"}},
        {{"--start-service"}, 24, {"serviceOperation 3 verbosity=4 eventLog=false"}},
        {{"-R"}, 24, {"serviceOperation 4 verbosity=4 eventLog=false"}},
        {{"--service"}, 24, {"serviceOperation 5 verbosity=4 eventLog=false"}},
        {{"-P"}, 24, {"serviceOperation 7 verbosity=4 eventLog=false"}},
        {{"-I", "-D"}, 21, {"installDriver max=4 prompt=yes"}},
        {{}, 1, {}},  // processing mode; the library named below does not exist
    };
    for (const Case& c : cases) {
        std::string line = "vdm-service";
        for (const std::string& argument : c.arguments) {
            line += " " + argument;
        }
        SCOPED_TRACE(line);
        // SetUp runs once for the whole table, so the logger of the previous case has to be
        // dropped here.
        Reset();
        RecordingCommands recorder;
        std::vector<std::string> arguments{"vdm-service"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());

        // The library name matches no file, so a command line that reaches processing mode ends
        // with 1 instead of starting to serve.
        EXPECT_EQ(ProgramEntry(arguments, "vdm-missing-engine-library", recorder.Table()), c.exitCode);
        EXPECT_EQ(recorder.Calls(), c.calls);
    }
}

TEST_F(ProgramEntryDispatch, ProcessingModeSetsUpTheMainLoggerAtTheVerbosity) {
    RecordingCommands recorder;
    const std::vector<std::string> arguments{"vdm-service", "-v", "-v"};
    EXPECT_EQ(ProgramEntry(arguments, "vdm-missing-engine-library", recorder.Table()), 1);
    const log::Logger* logger = log::GetLogger(log::kMainLogger);
    // ASSERT stops the test here if there is no logger, before the next line dereferences it.
    ASSERT_NE(logger, nullptr);
    // The starting maximum of 4 plus one for each of the two -v. The logger is still there after
    // ProgramEntry has returned.
    EXPECT_EQ(logger->MaxSeverity(), 6);
    EXPECT_TRUE(recorder.Calls().empty());
}

// Keeps severity and message but no time stamp, so lines can be compared exactly.
class RecordingAppender final : public log::IAppender {
public:
    void Write(const log::Record& record) override {
        lines.push_back(std::to_string(record.Severity()) + " " + std::string(record.Message()));
    }
    std::vector<std::string> lines;
};

// The message has severity 9: a maximum of 8 hides it, 9 and 10 let it through. The stop event
// must be set in all three cases, whether or not anything is logged.
TEST_F(ProgramEntryDispatch, InterruptHandlerLogsOnlyFromVerb5AndSignalsTheStopEvent) {
    struct Case {
        int maxSeverity;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases{
        {8, {}},
        {9, {"9 Interrupt Caught, leaving"}},
        {10, {"9 Interrupt Caught, leaving"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.maxSeverity);
        Reset();
        // The stop event is shared by the process and stays set from the previous case, so it is
        // cleared first; only then does IsSet below prove that this call signalled it.
        ASSERT_TRUE(platform::StopEvent().Reset());
        RecordingAppender appender;
        log::InitMainLogger(c.maxSeverity, appender);

        EXPECT_TRUE(OnConsoleInterrupt());
        EXPECT_TRUE(platform::StopEvent().IsSet());
        EXPECT_EQ(appender.lines, c.lines);
        // The logger refers to the appender, which goes out of scope at the end of this pass, so
        // the logger has to go first.
        log::ResetLoggersForTesting();
    }
    // Leaves the event clear for other tests in this process, which would otherwise find a stop
    // already requested.
    ASSERT_TRUE(platform::StopEvent().Reset());
}

}  // namespace
}  // namespace vdm::service
