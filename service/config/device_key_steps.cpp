/*
 * Creates a device's registry key, or deletes the keys and storage folders of one device or of
 * all. Both directions reach the registry through InstancesKey(), which walks down from
 * HKEY_LOCAL_MACHINE key by key. A deletion first checks the name, then clears the registry, then
 * the folders. The helpers catch RegistryError and filesystem_error themselves and print them, so
 * a failure in the keys does not keep the folders from being tried.
 */
#include "service/config/device_key_steps.h"

#include <exception>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "platform/core/console.h"
#include "platform/registry/registry.h"
#include "service/config/device_key_name.h"
#include "service/config/layout.h"
#include "service/config/registry.h"
#include "service/config/storage_root.h"
#include "service/errors.h"

namespace vdm::service {

namespace {

namespace fs = std::filesystem;

std::string Utf8(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// Goes through char8_t so that the bytes are read as UTF-8; a path built from plain char text
// would use the system's code page on Windows.
fs::path PathOf(std::string_view utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }

void ReportFailure(std::string_view what, std::string_view subject, std::string_view message) {
    std::string line = "Failed to ";
    line.append(what).append(" for ").append(subject).append(": ").append(message).append("\n");
    platform::WriteStderr(line);
}

// SOFTWARE\TOLVIX\QUORVANE.CL.drv\instances in HKEY_LOCAL_MACHINE, created (`create`) or only
// opened, for reading and writing.
CRegistry InstancesKey(bool create) {
    const platform::RegistryKey machine = platform::RegistryKey::Root(platform::RegistryHive::localMachine);
    if (create) {
        const CRegistry maker = CRegistry::CreateSubKey(machine, layout::kMakerKeyPath);
        const CRegistry product = CRegistry::CreateSubKey(maker, layout::kProductKeyName);
        return CRegistry::CreateSubKey(product, layout::kInstancesKeyName);
    }
    const CRegistry maker = CRegistry::OpenSubKey(machine, layout::kMakerKeyPath, layout::kWriteAccess);
    const CRegistry product = CRegistry::OpenSubKey(maker, layout::kProductKeyName, layout::kWriteAccess);
    return CRegistry::OpenSubKey(product, layout::kInstancesKeyName, layout::kWriteAccess);
}

void DeleteDeviceKeys(std::string_view deviceIdOrAll, bool all) {
    CRegistry instances;
    try {
        instances = InstancesKey(false);
    } catch (const RegistryError& error) {
        ReportFailure("delete registry key", deviceIdOrAll, error.what());
        return;
    }
    try {
        if (all) {
            for (const std::string& name : instances.SubKeyNames()) instances.DeleteSubKey(name);
        } else {
            instances.DeleteSubKey(deviceIdOrAll);
        }
    } catch (const RegistryError& error) {
        ReportFailure("delete registry key", deviceIdOrAll, error.what());
    }
}

void DeleteFolder(const fs::path& folder, std::string_view subject) {
    try {
        // A folder that is already gone is no error for remove_all. Catching here, for one folder
        // at a time, lets the caller's loop continue.
        fs::remove_all(folder);
    } catch (const fs::filesystem_error& error) {
        ReportFailure("delete storing path", subject, error.what());
    }
}

void DeleteDeviceFolders(std::string_view deviceIdOrAll, bool all) {
    const fs::path root = StorageRoot();
    // Without the root a device's folder would be taken relative to the working folder.
    if (root.empty()) {
        ReportFailure("delete storing path", deviceIdOrAll, "the common application data folder is unknown");
        return;
    }
    if (!all) {
        // Joining with an absolute path would discard root, and ".." would climb out of it, so the
        // name must have passed IsPlainDeviceKeyName() before this point.
        const fs::path folder = root / PathOf(deviceIdOrAll);
        try {
            if (fs::exists(folder)) DeleteFolder(folder, deviceIdOrAll);
        } catch (const fs::filesystem_error& error) {
            ReportFailure("delete storing path", deviceIdOrAll, error.what());
        }
        return;
    }
    // Collected first and deleted afterwards, since removing entries while a directory_iterator
    // walks the folder leaves it unspecified what the iterator still sees.
    std::vector<fs::path> folders;
    try {
        if (!fs::exists(root)) return;
        for (const fs::directory_entry& entry : fs::directory_iterator(root)) {
            std::error_code ignored;  // an entry that vanished or cannot be told is no folder to delete
            if (entry.is_directory(ignored)) folders.push_back(entry.path());
        }
    } catch (const fs::filesystem_error& error) {
        // No return here: folders found before the listing failed are still deleted below.
        ReportFailure("delete storing path", Utf8(root), error.what());
    }
    for (const fs::path& folder : folders) DeleteFolder(folder, Utf8(folder));
}

}  // namespace

bool CreateDeviceKey(std::string_view deviceKeyName) {
    std::string line(deviceKeyName);
    line += "\n";
    platform::WriteStdout(line);
    try {
        // The temporary parent key lives until the end of this full expression, so it is still
        // there while the subkey is created.
        CRegistry device = CRegistry::CreateSubKey(InstancesKey(true), deviceKeyName);
        return device.IsOpen();
    } catch (const RegistryError& error) {
        ReportFailure("create registry key", deviceKeyName, error.what());
        return false;
    }
}

bool DeleteDeviceKeysAndFolders(std::string_view deviceIdOrAll) {
    // The match is exact, so "ALL" counts as a device name. A name such as "ROOT#MEDIA#0001"
    // passes the check below, while "ROOT\MEDIA\0001" is refused for its "\".
    const bool all = deviceIdOrAll == layout::kAllDevices;
    if (!all && !IsPlainDeviceKeyName(deviceIdOrAll)) {
        std::string line = "Refusing to delete storing path for ";
        line.append(deviceIdOrAll).append(": not a device key name\n");
        platform::WriteStderr(line);
        return false;
    }
    DeleteDeviceKeys(deviceIdOrAll, all);
    DeleteDeviceFolders(deviceIdOrAll, all);
    return true;
}

}  // namespace vdm::service
