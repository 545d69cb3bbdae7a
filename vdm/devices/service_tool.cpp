/*
 * Runs the program as a child process and turns its exit code and output into a result or a
 * failure text. Both commands go through Run, which fixes the program and working folder, so a
 * command picks just its arguments and window. Run fails when the child could not be run; a child
 * that ended badly is still an outcome, and the command judges its exit code. The object keeps
 * nothing from one call to the next.
 */
#include "vdm/devices/service_tool.h"

#include <string>
#include <utility>
#include <vector>

#include "platform/core/process.h"

namespace vdm::devices {

namespace {

constexpr int kExitSuccess = 0;
constexpr int kExitRestartNeeded = 2;

std::string_view Trimmed(std::string_view text) {
    constexpr std::string_view blanks = " \t\r\n\v\f";
    // The result is a view into the argument's storage, so that text must outlive it. Text of
    // blanks alone has to return early, because substr would throw on npos.
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// Exit code 5 with "denied\r\n" on standard error gives "exit code 5: denied"; blank error output
// gives just "exit code 5".
std::string FailureDetail(const platform::ChildProcessOutcome& outcome) {
    std::string detail = "exit code " + std::to_string(outcome.exitCode);
    if (const std::string_view error = Trimmed(outcome.standardError); !error.empty()) {
        detail += ": ";
        detail += error;
    }
    return detail;
}

}  // namespace

std::filesystem::path ServiceToolFileName() { return "vdm-service" + std::string(platform::kExecutableSuffix); }

// program_ is built from folder_, not from the moved-out parameter, so folder_ must stay declared
// first.
ServiceTool::ServiceTool(std::filesystem::path executableFolder)
    : folder_(std::move(executableFolder)), program_(folder_ / ServiceToolFileName()) {}

std::expected<platform::ChildProcessOutcome, ToolFailure> ServiceTool::Run(std::vector<std::string> arguments,
                                                                           platform::ChildWindow window) const {
    platform::ChildProcessOptions options;
    options.workingFolder = folder_;
    options.window = window;
    auto outcome = platform::RunChildProcess(program_, arguments, options);
    if (!outcome) {
        return std::unexpected(ToolFailure{"cannot run " + program_.string() + ": " + std::string(Trimmed(outcome.error().text()))});
    }
    return std::move(*outcome);
}

std::expected<AddedByTool, ToolFailure> ServiceTool::AddDevice() const {
    auto outcome = Run({"-a"}, platform::ChildWindow::hidden);
    if (!outcome) return std::unexpected(outcome.error());
    if (outcome->exitCode != kExitSuccess && outcome->exitCode != kExitRestartNeeded) {
        return std::unexpected(ToolFailure{FailureDetail(*outcome)});
    }
    AddedByTool added;
    added.restartNeeded = outcome->exitCode == kExitRestartNeeded;
    // The assignment copies the trimmed view before outcome goes away. A tool that prints nothing
    // still counts as a success, with an empty key name.
    added.keyName = Trimmed(outcome->standardOutput);
    return added;
}

std::expected<ToolRun, ToolFailure> ServiceTool::RemoveDevice(std::string_view keyName) const {
    auto outcome = Run({"-r", std::string(keyName)}, platform::ChildWindow::shown);
    if (!outcome) return std::unexpected(outcome.error());
    if (outcome->exitCode != kExitSuccess && outcome->exitCode != kExitRestartNeeded) {
        return std::unexpected(ToolFailure{FailureDetail(*outcome)});
    }
    return ToolRun{outcome->exitCode == kExitRestartNeeded};
}

}  // namespace vdm::devices
