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

// What the options before a driver or device command set for it.
struct DeviceCommandOptions {
    // When the command needs a restart of the system: ask the user (true until -b), or only
    // return 2.
    bool promptForReboot = true;
};

struct ToolCommands {
    std::function<int(const DeviceCommandOptions&)> installDriver;
    std::function<int(const DeviceCommandOptions&)> addDevice;
    std::function<int(std::string_view deviceIdOrAll, const DeviceCommandOptions&)> removeDevice;
    std::function<int(ServiceOperation operation, int verbosity, bool eventLog)> serviceOperation;
};

// The commands of this build.
const ToolCommands& DefaultToolCommands();

}  // namespace vdm::service
