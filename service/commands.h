// The one dispatch point from the command line to the tool's commands. The driver and device
// commands and the service operations are filled in by their own modules; each returns the
// process exit code (0 success, 1 failure, 2 success that needs a restart of the system).
#pragma once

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

// Process-wide: true until -b clears it; when a command needs a restart it then asks the user.
bool& PromptForReboot() noexcept;

int InstallDriverCommand();
int AddDeviceCommand();
int RemoveDeviceCommand(std::string_view deviceIdOrAll);
int RunServiceOperation(ServiceOperation operation, int verbosity, bool eventLog);

}  // namespace vdm::service
