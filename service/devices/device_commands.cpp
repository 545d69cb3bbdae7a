#include "service/devices/device_commands.h"

#include <optional>
#include <string>

#include "platform/devices/device_setup.h"
#include "service/config/device_key_name.h"
#include "service/config/device_key_steps.h"
#include "service/devices/device_install.h"

namespace vdm::service {
namespace {

int Finish(bool rebootNeeded, const DeviceCommandOptions& options) {
    if (!rebootNeeded) {
        return 0;
    }
    if (options.promptForReboot) {
        platform::PromptForReboot();
    }
    return 2;
}

}  // namespace

int InstallDriverCommand(const DeviceCommandOptions& options) {
    bool rebootNeeded = false;
    if (!InstallDriver(&rebootNeeded)) {
        return 1;
    }
    return Finish(rebootNeeded, options);
}

int AddDeviceCommand(const DeviceCommandOptions& options) {
    bool rebootNeeded = false;
    const std::string instanceId = CreateVirtualDevice(&rebootNeeded);
    if (instanceId.empty()) {
        return 1;
    }
    // Prints the device key name; a failure to create the key is reported and does not change the
    // exit code.
    CreateDeviceKey(DeviceKeyNameFromInstanceId(instanceId));
    return Finish(rebootNeeded, options);
}

int RemoveDeviceCommand(std::string_view deviceIdOrAll, const DeviceCommandOptions& options) {
    bool rebootNeeded = false;
    if (deviceIdOrAll == "all") {
        if (!RemoveVirtualDevices(std::nullopt, &rebootNeeded)) {
            return 1;
        }
        DeleteDeviceKeysAndFolders("all");
        return Finish(rebootNeeded, options);
    }
    std::string removedInstanceId;
    if (!RemoveVirtualDevices(InstanceIdFromDeviceKeyName(deviceIdOrAll), &rebootNeeded, &removedInstanceId)) {
        return 1;
    }
    // The node's own spelling: the storage folder's name is case-sensitive on Linux.
    DeleteDeviceKeysAndFolders(DeviceKeyNameFromInstanceId(removedInstanceId));
    return Finish(rebootNeeded, options);
}

}  // namespace vdm::service
