/*
 * Splits a key name at its first backslash into a hive and the path below it, and rebuilds the
 * display text with the hive's long name, whichever form was typed.
 */
#include "tools/reg/reg_key_name.h"

#include "platform/core/text.h"

namespace vdm::reg {

using platform::EqualsIgnoringAsciiCase;

std::optional<KeyName> ParseKeyName(std::string_view text) {
    if (!text.empty() && text.back() == '\\') text.remove_suffix(1);
    const std::size_t split = text.find('\\');
    const std::string_view hive = text.substr(0, split);
    const std::string_view path = split == std::string_view::npos ? std::string_view() : text.substr(split + 1);
    KeyName name;
    if (EqualsIgnoringAsciiCase(hive, "HKLM") || EqualsIgnoringAsciiCase(hive, "HKEY_LOCAL_MACHINE")) {
        name.hive = platform::RegistryHive::localMachine;
        name.display = "HKEY_LOCAL_MACHINE";
    } else if (EqualsIgnoringAsciiCase(hive, "HKCU") || EqualsIgnoringAsciiCase(hive, "HKEY_CURRENT_USER")) {
        name.hive = platform::RegistryHive::currentUser;
        name.display = "HKEY_CURRENT_USER";
    } else {
        return std::nullopt;
    }
    // Only one trailing backslash was dropped above, so "HKLM\" is the root, while "HKLM\\" still
    // has a separator with nothing after it and is refused.
    if (split != std::string_view::npos && (path.empty() || path.find("\\\\") != std::string_view::npos)) {
        return std::nullopt;
    }
    name.path = std::string(path);
    if (!name.path.empty()) name.display += "\\" + name.path;
    return name;
}

}  // namespace vdm::reg
