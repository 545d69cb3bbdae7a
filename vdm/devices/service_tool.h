// vdm-service's device commands as the manager runs them: always the vdm-service beside the
// manager's own executable, run with that folder as its working folder (it looks for the driver's
// INF file there). A program of that name in whatever folder the manager was started from is never
// run: an elevated manager must not run a planted program.
//
// Threads: any thread; every call runs one child process to its end (no lock is held meanwhile).
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/core/child_process.h"

namespace vdm::devices {

// "vdm-service" (".exe" on Windows).
std::filesystem::path ServiceToolFileName();

struct ToolRun {
    bool restartNeeded = false;  // exit code 2: done, but the system asks for a restart
};

struct AddedByTool : ToolRun {
    std::string keyName;  // the printed device key name, white space trimmed (not yet checked)
};

// Why a command failed, for the manager's log: the tool could not be started (its system text),
// or its exit code and what it wrote on standard error.
struct ToolFailure {
    std::string detail;
};

class ServiceTool {
public:
    // `executableFolder`: the folder of the manager's executable (platform::ExecutablePath()'s
    // parent in production; a test's folder in tests).
    explicit ServiceTool(std::filesystem::path executableFolder);

    const std::filesystem::path& Program() const noexcept { return program_; }

    // "-a", hidden, its standard output captured: exit 0 or 2 is a success.
    std::expected<AddedByTool, ToolFailure> AddDevice() const;
    // "-r" and `keyName` ("all" for every device), in the system's default window: exit 0 or 2 is a
    // success, anything else a failure.
    std::expected<ToolRun, ToolFailure> RemoveDevice(std::string_view keyName) const;

private:
    std::expected<platform::ChildProcessOutcome, ToolFailure> Run(std::vector<std::string> arguments,
                                                                  platform::ChildWindow window) const;

    std::filesystem::path folder_;
    std::filesystem::path program_;
};

}  // namespace vdm::devices
