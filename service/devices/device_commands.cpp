#include "service/devices/device_commands.h"

#include <optional>
#include <string>

#include "platform/devices/device_setup.h"
#include "service/commands.h"
#include "service/config/device_key_name.h"
#include "service/config/device_key_steps.h"
#include "service/devices/device_install.h"

namespace vdm::service {
namespace {

int Finish(bool rebootNeeded) {
    if (!rebootNeeded) {
        return 0;
    }
    if (PromptForReboot()) {
        platform::PromptForReboot();
    }
    return 2;
}

}  // namespace

int InstallDriverCommand() {
    bool rebootNeeded = false;
    if (!InstallDriver(&rebootNeeded)) {
        return 1;
    }
    return Finish(rebootNeeded);
}

int AddDeviceCommand() {
    bool rebootNeeded = false;
    const std::string instanceId = CreateVirtualDevice(&rebootNeeded);
    if (instanceId.empty()) {
        return 1;
    }
    // Prints the device key name; a failure to create the key is reported and does not change the
    // exit code.
    CreateDeviceKey(DeviceKeyNameFromInstanceId(instanceId));
    return Finish(rebootNeeded);
}

int RemoveDeviceCommand(std::string_view deviceIdOrAll) {
    bool rebootNeeded = false;
    if (deviceIdOrAll == "all") {
        if (!RemoveVirtualDevices(std::nullopt, &rebootNeeded)) {
            return 1;
        }
        DeleteDeviceKeysAndFolders("all");
        return Finish(rebootNeeded);
    }
    std::string removedInstanceId;
    if (!RemoveVirtualDevices(InstanceIdFromDeviceKeyName(deviceIdOrAll), &rebootNeeded, &removedInstanceId)) {
        return 1;
    }
    // The node's own spelling: the storage folder's name is case-sensitive on Linux.
    DeleteDeviceKeysAndFolders(DeviceKeyNameFromInstanceId(removedInstanceId));
    return Finish(rebootNeeded);
}

}  // namespace vdm::service
