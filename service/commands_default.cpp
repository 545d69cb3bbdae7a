// The commands of this build: the driver and device commands, and the service operations, which
// run the processing service's object.
#include <span>
#include <string>
#include <string_view>

#include "platform/core/event.h"
#include "service/commands.h"
#include "service/devices/device_commands.h"
#include "service/program_entry.h"
#include "service/winservice/service_command.h"
#include "service/winservice/win_service.h"

namespace vdm::service {
const ToolCommands& DefaultToolCommands() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid for callers that hold on to it.
    static const ToolCommands commands{
        .installDriver = InstallDriverCommand,
        .addDevice = AddDeviceCommand,
        .removeDevice = RemoveDeviceCommand,
        .serviceOperation =
            [](ServiceOperation operation, int verbosity, bool eventLog) {
                // Each operation gets a new service object, which lives only until
                // RunServiceCommand() has returned the exit code. The callback passes the
                // arguments and the library name it is given on to ProgramEntry().
                CProcessWinService service(platform::StopEvent(), kEngineLibraryFile,
                                           [](std::span<const std::string> arguments, std::string_view library) {
                                               return ProgramEntry(arguments, library);
                                           });
                return RunServiceCommand(operation, verbosity, eventLog, service);
            },
    };
    return commands;
}

}  // namespace vdm::service
