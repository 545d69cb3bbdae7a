// Whether a text can be one device key name: one registry key directly under "instances". The
// manager opens keys with a name the service tool printed, so it must not reach anywhere else.
#pragma once

#include <string_view>

namespace vdm::devices {

// The longest key name the registry takes, in UTF-16 code units.
inline constexpr std::size_t kMaxDeviceKeyNameLength = 255;

// Not empty, at most kMaxDeviceKeyNameLength UTF-16 code units, valid UTF-8, and neither a path
// separator ("\" or "/") nor a control character (a line end: more than one line was printed).
bool IsDeviceKeyName(std::string_view text);

}  // namespace vdm::devices
