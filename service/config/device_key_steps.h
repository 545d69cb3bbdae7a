// The registry and folder steps of the tool's device commands: the add command creates the new
// device's key, the remove command deletes the keys and storage folders of one device or of all.
#pragma once

#include <string_view>

namespace vdm::service {

// Prints `deviceKeyName` and a line end on standard output (the manager reads the name from
// there), then creates SOFTWARE\TOLVIX\QUORVANE.CL.drv\instances\<deviceKeyName> in
// HKEY_LOCAL_MACHINE. A failure prints "Failed to create registry key for <name>: <message>" on
// standard error and gives false; the add command's exit code does not depend on it.
bool CreateDeviceKey(std::string_view deviceKeyName);

// Deletes the key under "instances" and the storage folder of the device key name
// `deviceIdOrAll`, or, for "all", every subkey of "instances" and every directory directly under
// the storage root (files there stay). Each failure is printed on standard error; a registry
// failure ends the key deletions, a folder failure moves on to the next folder. A name that could
// reach outside its own folder (empty, ".", "..", or with a path or drive separator) is refused
// before anything is deleted: the only case that gives false.
bool DeleteDeviceKeysAndFolders(std::string_view deviceIdOrAll);

}  // namespace vdm::service
