// One entry of the device list: a device's record, the open registry key it mirrors, and the
// product word that names the key's path. Owned by the device list; used under its lock (or by
// one thread only, while being added).
#pragma once

#include <expected>
#include <string>

#include "platform/registry/registry.h"
#include "tools/winregistry/error.h"
#include "vdm/devices/device.h"
#include "vdm/devices/error.h"

namespace vdm::devices {

// SOFTWARE\TOLVIX\<product>.drv\instances, in HKEY_LOCAL_MACHINE.
std::string InstancesKeyPath(std::string_view product);

class DeviceDriver {
public:
    DeviceDriver(Device device, std::string product);

    // Opens the key named by the device's UUID, with all access when `elevated`, else for reading.
    // A failure is logged (ERROR) and returned as "Failed to open Device "<label>"".
    std::expected<void, DeviceError> Open(bool elevated);
    // The key into the record: values missing from the key leave their fields as they were.
    std::expected<void, winregistry::Error> Load();
    // The record into the key, every mapped value written.
    std::expected<void, winregistry::Error> Save();
    void Close();

    Device device;
    platform::RegistryKey key;

private:
    std::string KeyPath() const;

    std::string product_;
};

}  // namespace vdm::devices
