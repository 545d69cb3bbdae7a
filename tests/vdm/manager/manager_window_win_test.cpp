// vdm-manager.exe started as a Windows user starts it (no options): without a working browser
// control it serves its pages to the user's browser instead, says why, and keeps running. Under
// wine the kit loads (wine has the MSVC runtime) but there is no WebView2 runtime, and a runtime
// registered by the test does not start: every way the window can be missing is reachable.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "tests/support/run_process.h"
#include "tests/support/running_under_wine.h"
#include "tests/support/temporary_folder.h"

namespace vdm::test {
namespace {

namespace fs = std::filesystem;

// Where the WebView2 runtime's installer records its version for one user.
constexpr const wchar_t* kRuntimeClientKey =
    L"Software\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

// A runtime registered for the current user while the object lives.
class RegisteredRuntime {
public:
    RegisteredRuntime() {
        const wchar_t version[] = L"120.0.2210.91";
        registered_ = RegSetKeyValueW(HKEY_CURRENT_USER, kRuntimeClientKey, L"pv", REG_SZ, version, sizeof(version)) ==
                      ERROR_SUCCESS;
    }
    ~RegisteredRuntime() { RegDeleteTreeW(HKEY_CURRENT_USER, kRuntimeClientKey); }
    bool Registered() const { return registered_; }

private:
    bool registered_ = false;
};

struct MissingWindowCase {
    const char* name;
    bool kitBeside;
    bool runtimeRegistered;
    const char* reason;  // as logged after "Serving the pages to a local browser: "
};

class ManagerWindowTest : public ::testing::TestWithParam<MissingWindowCase> {};

TEST_P(ManagerWindowTest, ServesThePagesToTheBrowserAndSaysWhy) {
    const MissingWindowCase& scenario = GetParam();
    if (scenario.runtimeRegistered && !RunningUnderWine())
        GTEST_SKIP() << "on Windows a registered runtime may really start";
    TemporaryFolder folder("vdm-manager-window");
    const fs::path program = folder.Path() / "vdm-manager.exe";
    fs::copy_file(BuiltProgram("vdm-manager"), program);
    if (scenario.kitBeside) fs::copy_file(BuiltProgram("vdm-manager").parent_path() / "libwebview.dll", folder.Path() / "libwebview.dll");
    RegDeleteTreeW(HKEY_CURRENT_USER, kRuntimeClientKey);
    std::optional<RegisteredRuntime> runtime;
    if (scenario.runtimeRegistered) {
        runtime.emplace();
        ASSERT_TRUE(runtime->Registered());
    }

    ProcessOptions options;
    options.timeout = std::chrono::seconds(60);
    options.stopAfterOutput = "#token=";
    // In the tray (-m): the pages are not opened in a browser at start.
    const ProcessResult result = RunProcess(program, CommandLine("vdm-manager.exe", {"-m"}), options);
    const std::string output = NormalizeNewlines(result.out + result.err);

    EXPECT_NE(output.find(std::string("Serving the pages to a local browser: ") + scenario.reason), std::string::npos)
        << output;
    EXPECT_NE(result.out.find("http://127.0.0.1:"), std::string::npos) << output;
    EXPECT_EQ(output.find("FATAL"), std::string::npos) << output;
    EXPECT_EQ(output.find("No tray icon"), std::string::npos) << output;
}

INSTANTIATE_TEST_SUITE_P(
    EveryMissingPiece, ManagerWindowTest,
    ::testing::Values(MissingWindowCase{"NoKit", false, false, "libwebview.dll is not beside the program"},
                      MissingWindowCase{"NoRuntime", true, false, "the Microsoft Edge WebView2 runtime is not installed"},
                      MissingWindowCase{"RuntimeThatDoesNotStart", true, true,
                                        "the WebView2 control could not be created in a window"}),
    [](const ::testing::TestParamInfo<MissingWindowCase>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace vdm::test
