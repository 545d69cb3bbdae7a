// The commands of this build: the driver, device and service modules are not part of it yet, so
// each command says so and fails.
#include <string_view>

#include "platform/console.h"
#include "service/commands.h"

namespace vdm::service {
namespace {

int NotAvailable(std::string_view message) {
    platform::WriteStderr(message);
    return 1;
}

}  // namespace

const ToolCommands& DefaultToolCommands() {
    static const ToolCommands commands{
        .installDriver = [] { return NotAvailable("Installing the driver is not available in this build yet\n"); },
        .addDevice = [] { return NotAvailable("Adding a device is not available in this build yet\n"); },
        .removeDevice =
            [](std::string_view) { return NotAvailable("Removing devices is not available in this build yet\n"); },
        .serviceOperation =
            [](ServiceOperation, int, bool) {
                return NotAvailable("Service operations are not available in this build yet\n");
            },
    };
    return commands;
}

}  // namespace vdm::service
