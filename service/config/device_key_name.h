// The name of a device's key under "instances" (and of its storage folder): the device instance
// identifier of its device node with every "\" replaced by "#", e.g. "ROOT\MEDIA\0001" gives
// "ROOT#MEDIA#0001".
#pragma once

#include <string>
#include <string_view>

namespace vdm::service {

std::string DeviceKeyNameFromInstanceId(std::string_view instanceId);

// From the symbolic link of one of the device's interfaces, "\\?\ROOT#MEDIA#0001#{class}...":
// a path longer than four characters loses its first four and is cut before the first "#{";
// every "\" then becomes "#".
std::string DeviceKeyNameFromInterfacePath(std::string_view interfacePath);

// Back to the device instance identifier: every "#" becomes "\".
std::string InstanceIdFromDeviceKeyName(std::string_view deviceKeyName);

// Whether `name` can only name a folder directly under the storage root: not empty, not "." or
// "..", and without a path separator, drive separator (":") or null character.
bool IsPlainDeviceKeyName(std::string_view name);

}  // namespace vdm::service
