#include "tools/reg/reg_key_name.h"

#include <cctype>

namespace vdm::reg {

namespace {

bool SameLetters(std::string_view left, std::string_view right) {
    if (left.size() != right.size()) return false;
    for (std::size_t index = 0; index < left.size(); ++index) {
        if (std::toupper(static_cast<unsigned char>(left[index])) !=
            std::toupper(static_cast<unsigned char>(right[index]))) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::optional<KeyName> ParseKeyName(std::string_view text) {
    if (!text.empty() && text.back() == '\\') text.remove_suffix(1);
    const std::size_t split = text.find('\\');
    const std::string_view hive = text.substr(0, split);
    const std::string_view path = split == std::string_view::npos ? std::string_view() : text.substr(split + 1);
    KeyName name;
    if (SameLetters(hive, "HKLM") || SameLetters(hive, "HKEY_LOCAL_MACHINE")) {
        name.hive = platform::RegistryHive::localMachine;
        name.display = "HKEY_LOCAL_MACHINE";
    } else if (SameLetters(hive, "HKCU") || SameLetters(hive, "HKEY_CURRENT_USER")) {
        name.hive = platform::RegistryHive::currentUser;
        name.display = "HKEY_CURRENT_USER";
    } else {
        return std::nullopt;
    }
    if (split != std::string_view::npos && (path.empty() || path.find("\\\\") != std::string_view::npos)) {
        return std::nullopt;
    }
    name.path = std::string(path);
    if (!name.path.empty()) name.display += "\\" + name.path;
    return name;
}

}  // namespace vdm::reg
