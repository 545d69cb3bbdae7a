// The one dispatch point from the command line to the tool's commands: the driver and device
// commands and the service operations. Each returns the process exit code (0 success, 1 failure,
// 2 success that needs a restart of the system). The program entry takes them as a table so that
// their own modules can fill it in, and tests can record what the command line asked for.
#pragma once

#include <functional>
#include <string_view>

namespace vdm::service {

enum class ServiceOperation {
    none = 0,
    install = 1,
    uninstall = 2,
    start = 3,
    restart = 4,
    runAsService = 5,
    stop = 6,
    setParameters = 7,
};

struct ToolCommands {
    std::function<int()> installDriver;
    std::function<int()> addDevice;
    std::function<int(std::string_view deviceIdOrAll)> removeDevice;
    std::function<int(ServiceOperation operation, int verbosity, bool eventLog)> serviceOperation;
};

// The commands of this build.
const ToolCommands& DefaultToolCommands();

// Process-wide: true until -b clears it; when a command needs a restart it then asks the user
// (otherwise it returns 2 without asking). Written only while the command line is parsed.
bool& PromptForReboot() noexcept;

}  // namespace vdm::service
