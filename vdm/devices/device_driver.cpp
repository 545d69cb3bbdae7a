/*
 * Ties one device record to its registry key under the product's instances path. Open must succeed
 * before Load or Save has a key to work on, and both then move the whole record through the field
 * mapping declared beside the struct. Load and Save log a failure and hand the same error on, so
 * the caller decides whether it matters.
 */
#include "vdm/devices/device_driver.h"

#include <utility>

#include "tools/plog/log.h"
#include "tools/winregistry/winregistry.h"

namespace vdm::devices {

std::string InstancesKeyPath(std::string_view product) {
    return "SOFTWARE\\TOLVIX\\" + std::string(product) + ".drv\\instances";
}

DeviceDriver::DeviceDriver(Device record, std::string product)
    : device(std::move(record)), product_(std::move(product)) {}

std::string DeviceDriver::KeyPath() const { return InstancesKeyPath(product_) + "\\" + device.UUID; }

std::expected<void, DeviceError> DeviceDriver::Open(bool elevated) {
    plog::Level(plog::kVerb, "open SOFTWARE\\TOLVIX\\%s.drv\\instances\\%s", product_, device.UUID);
    const auto root = platform::RegistryKey::Root(platform::RegistryHive::localMachine);
    // The member is reused as the output of the open below, so a handle from an earlier Open is
    // released first.
    key.Close().ignore();
    const platform::SystemError opened =
        root.Open(KeyPath(), elevated ? platform::kKeyAllAccess : platform::kKeyRead, key);
    if (opened.failed()) {
        plog::Level(plog::kError, "Failed to open SOFTWARE\\TOLVIX\\%s.drv\\instances\\%s (%s)", product_, device.UUID,
                    opened.textWithoutLineEnd());
        // The log line carries the UUID and the system's error, while the returned text names only
        // the device.
        return std::unexpected(DeviceError{"Failed to open Device \"" + device.Name + "\""});
    }
    return {};
}

std::expected<void, winregistry::Error> DeviceDriver::Load() {
    plog::Level(plog::kVerb, "Load SOFTWARE\\TOLVIX\\%s.drv\\instances\\%s", product_, device.UUID);
    auto loaded = winregistry::Load(key, "", device);
    if (!loaded) plog::Level(plog::kVerb, "%s", loaded.error().text);
    return loaded;
}

std::expected<void, winregistry::Error> DeviceDriver::Save() {
    plog::Level(plog::kVerb, "Save SOFTWARE\\TOLVIX\\%s.drv\\instances\\%s", product_, device.UUID);
    auto saved = winregistry::Save(key, "", device);
    if (!saved) plog::Level(plog::kVerb, "%s", saved.error().text);
    return saved;
}

void DeviceDriver::Close() { key.Close().ignore(); }

}  // namespace vdm::devices
