/*
 * Keeps a list of devices in step with the registry from a watch thread, and serves reads and
 * changes from that list. The thread opens the instances key, arms a change notification, reloads
 * the list, then waits for the next change or for the stop event. Adding and removing go through
 * the service tool and leave the list alone, so their effect arrives by way of the watch, while an
 * update writes to the entry and its key directly. One mutex guards the list, shared for reads and
 * exclusive for reloads and updates; another serializes starting and stopping the thread.
 */
#include "vdm/devices/driver_device_manager.h"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "platform/core/elevation.h"
#include "platform/core/event_wait.h"
#include "platform/core/process.h"
#include "tools/plog/log.h"
#include "tools/winregistry/value_io.h"
#include "vdm/devices/device_key_name.h"

namespace vdm::devices {

namespace {

constexpr int kVerb5 = 9;

// Converts to an std::expected of whatever value type the calling operation returns.
std::unexpected<DeviceError> Failure(std::string text) { return std::unexpected(DeviceError{std::move(text)}); }

std::string Quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

std::string AddFailedText(const Device& device) { return "Faile to add Device " + Quoted(device.Name); }

// An empty setting means the folder of the running program.
std::filesystem::path OwnFolder(std::filesystem::path configured) {
    if (!configured.empty()) return configured;
    return platform::ExecutablePath().parent_path();
}

}  // namespace

// Moving executableFolder out leaves the other members of options untouched, so they can still be
// read afterwards.
DriverDeviceManager::DriverDeviceManager(std::string product, std::function<void()> updateCallback,
                                         DeviceManagerOptions options)
    : product_(std::move(product)),
      updateCallback_(std::move(updateCallback)),
      serviceTool_(OwnFolder(std::move(options.executableFolder))),
      elevated_(options.elevated.value_or(platform::IsElevated())),
      instancesKeyPoll_(options.instancesKeyPoll) {
    plog::Level(kVerb5, "+ NewDriverDeviceManager for %s", product_);
    // Started in the body, once the members the thread reads are initialized. The first load makes
    // no callback.
    StartWatchRegistry(false);
}

// The thread uses this object's members, so it has to be joined before they are destroyed.
DriverDeviceManager::~DriverDeviceManager() { StopWatchRegistry(); }

std::unique_ptr<DeviceManager> NewDriverDeviceManager(std::string product, std::function<void()> updateCallback,
                                                      DeviceManagerOptions options) {
    return std::make_unique<DriverDeviceManager>(std::move(product), std::move(updateCallback), std::move(options));
}

// --- the watch ---

void DriverDeviceManager::StartWatchRegistry(bool notify) {
    std::lock_guard lock(watchMutex_);
    // A joinable thread means the watch was already started, so a second start does nothing.
    if (watcher_.Joinable()) return;
    stopWatch_ = std::make_unique<platform::ManualResetEvent>();
    // The thread holds a plain pointer to the event, which stays valid because StopWatchRegistry
    // destroys the event only after the join.
    watcher_ = platform::Thread([this, notify, stop = stopWatch_.get()] { WatchRegistry(notify, *stop); });
}

void DriverDeviceManager::StopWatchRegistry() {
    std::lock_guard lock(watchMutex_);
    if (!watcher_.Joinable()) return;
    stopWatch_->Set();
    watcher_.Join();
    stopWatch_.reset();
}

void DriverDeviceManager::LockRegistry() { StopWatchRegistry(); }

void DriverDeviceManager::UnlockRegistry() { StartWatchRegistry(true); }

// Retries until the key opens; nullopt means that a stop was requested first.
std::optional<platform::RegistryKey> DriverDeviceManager::OpenInstancesKey(const platform::ManualResetEvent& stop) {
    const std::string path = InstancesKeyPath(product_);
    const auto root = platform::RegistryKey::Root(platform::RegistryHive::localMachine);
    bool waitLogged = false;
    for (;;) {
        platform::RegistryKey key;
        platform::SystemError opened = root.Open(path, platform::kKeyRead, key);
        if (opened.ok()) return key;
        if (opened == platform::kErrorFileNotFound && elevated_) {
            platform::RegistryKey created;
            opened = root.Create(path, winregistry::kWriteAccess, created);
            // The next pass opens the new key for reading, which is the handle the watch keeps. If
            // creation fails, its error replaces the earlier one and the loop waits as it does
            // without elevation.
            if (opened.ok()) continue;
        }
        // vdm-service creates the key when its processing starts or a device is added.
        if (!waitLogged) {
            plog::Level(plog::kInfo, "Waiting for SOFTWARE\\TOLVIX\\%s.drv\\instances to appear (%s)", product_,
                        opened.textWithoutLineEnd());
            waitLogged = true;
        }
        // Pausing on the stop event lets a stop end the wait at once instead of after the poll
        // interval.
        if (stop.Wait(instancesKeyPoll_)) return std::nullopt;
    }
}

void DriverDeviceManager::WatchRegistry(bool notify, const platform::ManualResetEvent& stop) {
    plog::Level(plog::kVerb, "== WatchRegistry SOFTWARE\\TOLVIX\\%s.drv\\instances", product_);
    std::optional<platform::RegistryKey> instances = OpenInstancesKey(stop);
    if (!instances) return;
    // Armed before each reload, so a change made while the list is being read is never missed.
    // Declared after nothing that outlives it: the key is closed (setting it) before it goes.
    platform::ManualResetEvent changed;
    const auto arm = [&] {
        const platform::SystemError armed = instances->NotifyChange(
            true, platform::kRegNotifyChangeName | platform::kRegNotifyChangeLastSet, &changed, true);
        if (armed.failed()) {
            plog::Level(plog::kError, "Cannot watch SOFTWARE\\TOLVIX\\%s.drv\\instances (%s)", product_,
                        armed.textWithoutLineEnd());
        }
        return armed.ok();
    };
    bool armed = arm();
    UpdateFromRegistry(*instances, notify);
    for (;;) {
        // The result is a position in the list: 0 is stop, 1 is changed. When arming failed, only
        // stop is waited for and the list stays as last loaded.
        const auto fired = armed ? platform::WaitForAny({&stop, &changed}) : platform::WaitForAny({&stop});
        if (!fired || *fired == 0) break;
        // Resetting after arming could wipe out a change signalled in between, and the list would
        // miss it until another change came.
        changed.Reset();
        armed = arm();
        UpdateFromRegistry(*instances, true);
    }
    instances->Close().ignore();
}

void DriverDeviceManager::UpdateFromRegistry(const platform::RegistryKey& instances, bool notify) {
    auto names = winregistry::SubKeyNames(instances);
    // When the names cannot be read, the list is kept as it is instead of being taken for empty,
    // and no callback is made.
    if (!names) return;
    {
        std::unique_lock lock(devicesMutex_);
        for (const std::string& name : *names) {
            if (const auto index = IndexOf(name)) {
                (void)devices_[*index].Load();  // a device that cannot be read keeps what it had
                continue;
            }
            Device fresh;
            fresh.UUID = name;
            DeviceDriver entry(std::move(fresh), product_);
            (void)entry.Open(elevated_);
            (void)entry.Load();
            // Appending keeps the order in which devices were first seen. The entry keeps its key
            // for later loads and saves.
            devices_.push_back(std::move(entry));
        }
        const std::unordered_set<std::string> present(names->begin(), names->end());
        // Walks backwards so that an erase moves only entries already checked. With A, B, C listed
        // and A, C, D in the registry, D has been appended at 3, and the walk from 3 down to 0
        // erases B at 1, leaving A, C, D.
        for (std::size_t index = devices_.size(); index-- > 0;) {
            if (present.contains(devices_[index].device.UUID)) continue;
            devices_[index].Close();
            devices_.erase(devices_.begin() + static_cast<std::ptrdiff_t>(index));
        }
    }
    // Called after the lock is released, so the callback can read the list through the methods
    // below without blocking on it.
    if (notify && updateCallback_) updateCallback_();
}

// --- reading ---

std::optional<std::size_t> DriverDeviceManager::IndexOf(std::string_view uuid) const {
    // The caller must hold devicesMutex_, shared or exclusive. The index is good only while that
    // lock is held, since a reload can erase entries.
    const auto found = std::ranges::find(devices_, uuid, [](const DeviceDriver& entry) -> std::string_view {
        return entry.device.UUID;
    });
    if (found == devices_.end()) return std::nullopt;
    return static_cast<std::size_t>(found - devices_.begin());
}

std::vector<Device> DriverDeviceManager::GetAllDevices() const {
    std::shared_lock lock(devicesMutex_);
    std::vector<Device> copies;
    copies.reserve(devices_.size());
    for (const DeviceDriver& entry : devices_) copies.push_back(entry.device);
    return copies;
}

std::vector<WebDevice> DriverDeviceManager::GetAllWebDevices() const {
    std::shared_lock lock(devicesMutex_);
    std::vector<WebDevice> copies;
    copies.reserve(devices_.size());
    for (const DeviceDriver& entry : devices_) copies.push_back(ToWebDevice(entry.device));
    return copies;
}

std::expected<Device, DeviceError> DriverDeviceManager::GetDevice(std::string_view uuid) const {
    plog::Level(kVerb5, "driver device manager: GetDevice %s", uuid);
    std::shared_lock lock(devicesMutex_);
    const auto index = IndexOf(uuid);
    if (!index) return Failure("Device " + Quoted(uuid) + " not found");
    return devices_[*index].device;
}

// The lock is gone when this returns, so the index may already be out of date; RemoveDevice uses
// only whether one was found.
std::expected<std::size_t, DeviceError> DriverDeviceManager::GetDeviceDriverIdx(std::string_view uuid) const {
    plog::Level(kVerb5, "driver device manager: GetDevice %s", uuid);
    std::shared_lock lock(devicesMutex_);
    const auto index = IndexOf(uuid);
    if (!index) return Failure("Device " + Quoted(uuid) + " not found");
    return *index;
}

std::expected<Device, DeviceError> DriverDeviceManager::GetDeviceAt(int index) const {
    plog::Level(kVerb5, "driver device manager: GetDeviceAt %d", index);
    std::shared_lock lock(devicesMutex_);
    // The sign is tested before the cast, so only 0 and up is converted. With three devices, 0 to
    // 2 pass and 3 is refused.
    if (index < 0 || static_cast<std::size_t>(index) >= devices_.size()) {
        return Failure("Device at " + std::to_string(index) + " not found");
    }
    return devices_[static_cast<std::size_t>(index)].device;
}

std::size_t DriverDeviceManager::GetDevicesCount() const {
    plog::Level(kVerb5, "driver device manager: GetDevicesCount");
    std::shared_lock lock(devicesMutex_);
    return devices_.size();
}

// --- changing ---

std::expected<Device, DeviceError> DriverDeviceManager::AddDevice(const Device& device) {
    plog::Level(kVerb5, "driver device manager: AddDevice %v", DescribeWithoutSecret(device));
    // Compares against a copy of the list, so no lock is held while the service tool runs.
    for (const Device& known : GetAllDevices()) {
        if (known.Name == device.Name) return Failure("Device " + Quoted(device.Name) + " already exist");
    }
    auto added = serviceTool_.AddDevice();
    if (!added) {
        plog::Level(plog::kError, "%s -a failed: %s", serviceTool_.Program().string(), added.error().detail);
        return Failure(AddFailedText(device));
    }
    if (added->restartNeeded) {
        plog::Level(plog::kWarn, "Device %s added; it works after the system restarts", added->keyName);
    }
    // The printed name opens a key: it must name one key right under "instances", nothing else.
    if (!IsDeviceKeyName(added->keyName)) {
        plog::Level(plog::kError, "%s -a printed no device key name: %q", serviceTool_.Program().string(),
                    added->keyName);
        return Failure(AddFailedText(device));
    }
    // This entry only writes the values into the new key and is not put in the list. The UUID the
    // caller passed is replaced by the printed name, which also selects the key to open.
    DeviceDriver entry(device, product_);
    entry.device.UUID = added->keyName;
    if (!entry.Open(elevated_)) return Failure(AddFailedText(device));
    if (auto saved = entry.Save(); !saved) return Failure(saved.error().text);
    entry.Close();
    return entry.device;
}

std::expected<WebDevice, DeviceError> DriverDeviceManager::AddWebDevice(const WebDevice& device) {
    auto added = AddDevice(ToDevice(device));
    if (!added) return std::unexpected(added.error());
    return ToWebDevice(*added);
}

std::expected<Device, DeviceError> DriverDeviceManager::UpdateDevice(const Device& device) {
    plog::Level(kVerb5, "driver device manager: UpdateDevice %v", DescribeWithoutSecret(device));
    // Held exclusively through the save, so a reload cannot overwrite the entry between the name
    // check and the write.
    std::unique_lock lock(devicesMutex_);
    const auto index = IndexOf(device.UUID);
    if (!index) return Failure("Device " + Quoted(device.Name) + " not found");
    DeviceDriver& entry = devices_[*index];
    // An unchanged name skips the search, so a device that already shares its name with another
    // can still have its other values updated.
    if (device.Name != entry.device.Name) {
        for (const DeviceDriver& other : devices_) {
            if (other.device.UUID != device.UUID && other.device.Name == device.Name) {
                return Failure("Device " + Quoted(device.Name) + " already exist");
            }
        }
    }
    entry.device = device;
    if (auto saved = entry.Save(); !saved) return Failure(saved.error().text);
    return entry.device;
}

std::expected<WebDevice, DeviceError> DriverDeviceManager::UpdateWebDevice(const WebDevice& device) {
    // Starts from the stored record so that its secret is at hand for the merge below. GetDevice
    // has released its shared lock by the time UpdateDevice takes the exclusive one.
    auto stored = GetDevice(device.UUID);
    if (!stored) return std::unexpected(stored.error());
    Device updated = *stored;
    updated.Name = device.Name;
    updated.Groups = device.Groups;
    updated.HttpPort = device.HttpPort;
    crypto::ApplySecretFromPage(updated.AdminPassword, device.AdminPassword);
    auto result = UpdateDevice(updated);
    if (!result) return std::unexpected(result.error());
    return ToWebDevice(*result);
}

std::expected<void, DeviceError> DriverDeviceManager::RemoveDevice(std::string_view uuid) {
    plog::Level(kVerb5, "driver device manager: RemoveDevice %s", uuid);
    // Tests whether the lookup succeeded, not the index itself, so the device at index 0 counts as
    // found.
    if (!GetDeviceDriverIdx(uuid)) return Failure("Device " + Quoted(uuid) + " not found");
    const auto removed = serviceTool_.RemoveDevice(uuid);
    if (!removed) {
        plog::Level(plog::kError, "%s -r %s failed: %s", serviceTool_.Program().string(), uuid, removed.error().detail);
        return Failure("Failed to remove Device " + Quoted(uuid));
    }
    if (removed->restartNeeded) plog::Level(plog::kWarn, "Device %s removed; the system needs a restart", uuid);
    return {};
}

std::expected<void, DeviceError> DriverDeviceManager::RemoveAllDevices() {
    // With the watch stopped, the removals cause no reloads or callbacks of their own; the restart
    // below reloads once and notifies once.
    StopWatchRegistry();
    std::expected<void, DeviceError> result;
    for (const Device& device : GetAllDevices()) {
        const auto removed = serviceTool_.RemoveDevice(device.UUID);
        if (!removed) {
            plog::Level(plog::kError, "%s -r %s failed: %s", serviceTool_.Program().string(), device.UUID,
                        removed.error().detail);
            // The result starts as success and is replaced only while it still is one. If the
            // second and third of three devices fail, the second is reported and both are logged.
            if (result) result = Failure("Failed to remove Device " + Quoted(device.UUID));
        } else if (removed->restartNeeded) {
            plog::Level(plog::kWarn, "Device %s removed; the system needs a restart", device.UUID);
        }
    }
    StartWatchRegistry(true);
    return result;
}

}  // namespace vdm::devices
