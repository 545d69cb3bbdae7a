// The device manager over the registry and vdm-service.
//
// Threads: callers (any thread), and one watch thread per start of the watch, which reloads the
// list after every change under "instances" (its keys and their values) and then calls the update
// callback. The first load after construction runs on the watch thread without the callback; the
// list is empty until then.
//
// Locks, always taken in this order: watchMutex_ (starting and stopping the watch), then
// devicesMutex_ (a reader/writer lock over devices_: getters read, reloads and UpdateDevice write).
// The update callback and vdm-service runs happen with neither held.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "platform/core/event.h"
#include "platform/core/thread_start.h"
#include "platform/registry/registry.h"
#include "vdm/devices/device_driver.h"
#include "vdm/devices/device_manager.h"
#include "vdm/devices/service_tool.h"

namespace vdm::devices {

struct DeviceManagerOptions {
    // Where vdm-service is taken from; empty: the folder of the running executable.
    std::filesystem::path executableFolder;
    // Whether device keys are opened for writing and a missing "instances" key is created; empty:
    // whether the process runs elevated.
    std::optional<bool> elevated;
    // How often a manager that cannot create "instances" looks for it again.
    std::chrono::milliseconds instancesKeyPoll{1000};
};

class DriverDeviceManager final : public DeviceManager {
public:
    // Starts the watch (first load without the callback). `updateCallback` may be empty.
    DriverDeviceManager(std::string product, std::function<void()> updateCallback, DeviceManagerOptions options);
    ~DriverDeviceManager() override;  // stops the watch
    DriverDeviceManager(const DriverDeviceManager&) = delete;
    DriverDeviceManager& operator=(const DriverDeviceManager&) = delete;

    std::expected<Device, DeviceError> AddDevice(const Device& device) override;
    std::expected<WebDevice, DeviceError> AddWebDevice(const WebDevice& device) override;
    std::vector<Device> GetAllDevices() const override;
    std::vector<WebDevice> GetAllWebDevices() const override;
    std::expected<Device, DeviceError> GetDevice(std::string_view uuid) const override;
    std::expected<Device, DeviceError> GetDeviceAt(int index) const override;
    std::size_t GetDevicesCount() const override;
    void LockRegistry() override;
    void UnlockRegistry() override;
    std::expected<void, DeviceError> RemoveAllDevices() override;
    std::expected<void, DeviceError> RemoveDevice(std::string_view uuid) override;
    std::expected<Device, DeviceError> UpdateDevice(const Device& device) override;
    std::expected<WebDevice, DeviceError> UpdateWebDevice(const WebDevice& device) override;

    // The list position of the device with this UUID.
    std::expected<std::size_t, DeviceError> GetDeviceDriverIdx(std::string_view uuid) const;
    // Starts the watch unless it runs; with `notify` its first load calls the callback too.
    void StartWatchRegistry(bool notify);
    // Stops the watch and waits for its thread, unless it is stopped.
    void StopWatchRegistry();
    // Mirrors the subkeys of `instances` into the list: known devices loaded again, new ones
    // opened, loaded and appended, gone ones closed and dropped. A key whose subkeys cannot be
    // read changes nothing. Calls the callback after it when `notify`.
    void UpdateFromRegistry(const platform::RegistryKey& instances, bool notify);

private:
    void WatchRegistry(bool notify, const platform::ManualResetEvent& stop);
    // The "instances" key for reading and watching: created when missing by an elevated manager,
    // otherwise waited for; nothing when `stop` is given meanwhile.
    std::optional<platform::RegistryKey> OpenInstancesKey(const platform::ManualResetEvent& stop);
    std::optional<std::size_t> IndexOf(std::string_view uuid) const;  // under devicesMutex_

    const std::string product_;
    const std::function<void()> updateCallback_;
    const ServiceTool serviceTool_;
    const bool elevated_;
    const std::chrono::milliseconds instancesKeyPoll_;

    mutable std::shared_mutex devicesMutex_;
    std::vector<DeviceDriver> devices_;

    std::mutex watchMutex_;
    std::unique_ptr<platform::ManualResetEvent> stopWatch_;  // a new one for every start
    platform::Thread watcher_;
};

// Constructs the manager (logs at VERB5 "+ NewDriverDeviceManager for <product>") and starts its
// watch.
std::unique_ptr<DeviceManager> NewDriverDeviceManager(std::string product, std::function<void()> updateCallback,
                                                      DeviceManagerOptions options = {});

}  // namespace vdm::devices
