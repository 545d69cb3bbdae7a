// vdm-engine-host: its options, its test signal, and the real program's ways of ending early. Its
// long run (page, meters, log-in in a browser) is the browser test's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "reference/engine/host/host_options.h"
#include "reference/engine/host/test_signal.h"
#include "tests/reference/engine/engine_library.h"
#include "tests/reference/engine/web_client.h"
#include "tests/support/run_process.h"

namespace vdm::refengine::test {
namespace {

using host::HostOptions;
using host::ParseHostOptions;

TEST(EngineHostOptionsTest, ArgumentsBecomeOptionsOrAReason) {
    struct Case {
        std::vector<std::string> arguments;  // after the program name
        std::string error;                   // a part of it; empty: accepted
    };
    // An HTTP port of 0 needs an HTTPS port beside it; with --https-port left out the pair counts
    // as both 0 and is refused. 65536 is one past the highest port number, and 11 is one past the
    // log level 10 accepted below. --help passes without a folder.
    const std::vector<Case> cases{
        {{"--folder", "f"}, ""},
        {{"--folder", "f", "--http-port", "0", "--https-port", "8443", "--silence", "--print-url"}, ""},
        {{"--folder", "f", "--name", "Studio 1"}, ""},
        {{"--folder", "f", "--name"}, "--name"},
        {{"--help"}, ""},
        {{}, "--folder"},
        {{"--folder"}, "--folder"},
        {{"--folder", ""}, "--folder"},
        {{"--folder", "f", "--http-port", "65536"}, "--http-port"},
        {{"--folder", "f", "--http-port", "-1"}, "--http-port"},
        {{"--folder", "f", "--http-port", "80x"}, "--http-port"},
        {{"--folder", "f", "--https-port"}, "--https-port"},
        {{"--folder", "f", "--http-port", "0"}, "both 0"},
        {{"--folder", "f", "--log-level", "11"}, "--log-level"},
        {{"--folder", "f", "--password", "x"}, "unknown argument --password"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments{"vdm-engine-host"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const host::ParsedOptions parsed = ParseHostOptions(arguments);
        EXPECT_EQ(parsed.options.has_value(), c.error.empty()) << arguments.size() << ": " << parsed.error;
        // For accepted cases c.error is empty, and finding an empty string succeeds at position 0,
        // so this line only tests the refusals.
        EXPECT_NE(parsed.error.find(c.error), std::string::npos) << parsed.error;
    }
    // Reads the parsed values back one by one, including a name with a space and a non-ASCII
    // letter, which must come through unchanged.
    const HostOptions options =
        *ParseHostOptions({"h", "--folder", "dir", "--http-port", "0", "--https-port", "8443", "--silence",
                           "--print-url", "--library", "lib.so", "--log-level", "10", "--name", "Ü 1"})
             .options;
    EXPECT_EQ(options.folder, "dir");
    EXPECT_EQ(options.httpPort, 0u);
    EXPECT_EQ(options.httpsPort, 8443u);
    EXPECT_TRUE(options.silence);
    EXPECT_TRUE(options.printUrl);
    EXPECT_EQ(options.library, "lib.so");
    EXPECT_EQ(options.logSeverity, 10);
    EXPECT_EQ(options.name, "Ü 1");
    // Left out, the HTTP port falls back to 8080.
    EXPECT_EQ(ParseHostOptions({"h", "--folder", "d"}).options->httpPort, 8080u);
}

// The peak level of a stretch of samples, in dBFS.
double PeakDb(const std::vector<float>& samples) {
    float peak = 0.0f;
    for (const float sample : samples) {
        peak = std::max(peak, std::abs(sample));
    }
    // Silence has a peak of 0 and so gives minus infinity.
    return 20.0 * std::log10(static_cast<double>(peak));
}

TEST(EngineHostSignalTest, LevelSweepsBetweenItsEnds) {
    constexpr float kRate = 48000.0f;
    host::TestSignal signal(kRate, 1.0f);  // up in one second, down in the next
    std::vector<float> chunk(480);
    std::vector<double> peaks;
    // Each chunk is 10 ms, so index 99 ends at the one-second turn and index 199 at the end of the
    // fall. A chunk's peak covers 10 ms of the sweep rather than one instant, which the 1 dB
    // tolerance absorbs.
    for (int i = 0; i < 200; ++i) {  // two seconds
        signal.Fill(chunk);
        peaks.push_back(PeakDb(chunk));
    }
    EXPECT_NEAR(peaks.front(), host::TestSignal::kLowDb, 1.0);
    EXPECT_NEAR(peaks[99], host::TestSignal::kHighDb, 1.0);
    EXPECT_NEAR(peaks.back(), host::TestSignal::kLowDb, 1.0);
    // Both indices lie in the first second, while 120 and 150 below lie in the second.
    EXPECT_LT(peaks[50], peaks[80]);  // rising
    EXPECT_GT(peaks[120], peaks[150]);  // falling
}

TEST(EngineHostProgramTest, EndsEarlyWithAReasonWhenItCanNotRun) {
    const std::filesystem::path program = vdm::test::BuiltProgram("vdm-engine-host");
    ScratchFolder scratch;
    // Must live until the loop is done: the last case asks for this port and expects the web
    // server to fail on it.
    const HeldPort held;

    // Help goes to standard output with exit code 0, while the reasons for the failures below are
    // looked for in the error stream.
    vdm::test::ProcessResult help = vdm::test::RunProcess(program, {"vdm-engine-host", "--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("--folder"), std::string::npos);
    EXPECT_NE(help.out.find("VDM_ENGINE_PASSWORD"), std::string::npos);

    struct Case {
        std::vector<std::string> arguments;
        int exitCode;
        std::string error;
    };
    // Exit code 2 marks arguments that can not be used, 1 a start that failed although the
    // arguments were accepted. The runs that get a folder each have their own, so one leaves
    // nothing behind for the next.
    const std::vector<Case> cases{
        {{"--http-port", "1"}, 2, "--folder is required"},
        {{"--folder", scratch.Utf8("a"), "--library", scratch.Utf8("none.so")}, 1, "can not load the engine"},
        {{"--folder", scratch.Utf8("b"), "--http-port", std::to_string(held.Port())}, 1,
         "the web server did not start"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments{"vdm-engine-host"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const vdm::test::ProcessResult result = vdm::test::RunProcess(program, arguments, {{}, std::chrono::seconds(60), {}, {}});
        EXPECT_EQ(result.exitCode, c.exitCode) << c.error << "\n" << result.err;
        EXPECT_NE(result.err.find(c.error), std::string::npos) << result.err;
    }
}

}  // namespace
}  // namespace vdm::refengine::test
