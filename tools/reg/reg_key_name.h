// A key as the command line names it: "HKLM\Software\Vendor" or "HKEY_LOCAL_MACHINE\Software\...".
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/registry/registry.h"

namespace vdm::reg {

struct KeyName {
    platform::RegistryHive hive;
    std::string path;     // below the hive root, "" for the root itself
    std::string display;  // with the hive's full name: "HKEY_LOCAL_MACHINE\Software\Vendor"
};

// Hive names are HKLM, HKCU and their long forms, without regard to case; a trailing "\" is
// dropped. Nothing for other hives, remote keys ("\\machine\...") and empty names in the path.
std::optional<KeyName> ParseKeyName(std::string_view text);

}  // namespace vdm::reg
