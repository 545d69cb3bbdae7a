// The friendly names of a virtual device's kernel-streaming pins, kept in the interface keys of
// the audio, render and capture interface classes.
#pragma once

#include <string>
#include <string_view>

namespace vdm::service {

// Writes the six "FriendlyName" values; a failure ends its key's group with one line on standard
// error ("Failed to set KS pin name in registry key for <name>: <message>") and the next group
// goes on.
void SetPinNames(const std::string& interfacePath, std::string_view name);

}  // namespace vdm::service
