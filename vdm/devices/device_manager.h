// The manager's view of the configured virtual devices: a list mirroring the keys under
// SOFTWARE\TOLVIX\<product>.drv\instances, followed by a registry watch, and the operations the
// pages use to list, add, update and remove devices.
//
// Threads: every operation may be called from any thread. Adding and removing run vdm-service and
// return when it has ended; no lock is held meanwhile. LockRegistry/UnlockRegistry and
// RemoveAllDevices must not be called from the update callback (it runs on the watch's thread,
// which they stop and wait for).
#pragma once

#include <cstddef>
#include <expected>
#include <string_view>
#include <vector>

#include "vdm/devices/device.h"
#include "vdm/devices/error.h"

namespace vdm::devices {

class DeviceManager {
public:
    virtual ~DeviceManager() = default;

    // Creates a device through vdm-service -a and saves its values into the new key; the result
    // carries its UUID. The list learns of it through the watch.
    virtual std::expected<Device, DeviceError> AddDevice(const Device& device) = 0;
    virtual std::expected<WebDevice, DeviceError> AddWebDevice(const WebDevice& device) = 0;
    // Copies, in the order the devices were first seen.
    virtual std::vector<Device> GetAllDevices() const = 0;
    virtual std::vector<WebDevice> GetAllWebDevices() const = 0;
    virtual std::expected<Device, DeviceError> GetDevice(std::string_view uuid) const = 0;
    virtual std::expected<Device, DeviceError> GetDeviceAt(int index) const = 0;
    virtual std::size_t GetDevicesCount() const = 0;
    // Stops following the registry until UnlockRegistry, which reloads at once and calls the
    // update callback. Both are idempotent.
    virtual void LockRegistry() = 0;
    virtual void UnlockRegistry() = 0;
    // vdm-service -r for every known device; every device is tried, the first failure returned.
    virtual std::expected<void, DeviceError> RemoveAllDevices() = 0;
    // vdm-service -r <UUID>; the list loses the device through the watch.
    virtual std::expected<void, DeviceError> RemoveDevice(std::string_view uuid) = 0;
    // Stores new values of an existing device (found by UUID) and returns the stored record.
    virtual std::expected<Device, DeviceError> UpdateDevice(const Device& device) = 0;
    // The same from the pages' form: a secret sent as the placeholder keeps the stored one.
    virtual std::expected<WebDevice, DeviceError> UpdateWebDevice(const WebDevice& device) = 0;
};

}  // namespace vdm::devices
