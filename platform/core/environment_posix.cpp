/*
 * Puts the C library's environment calls behind string views. Each function first rejects names
 * those calls could misread, then copies the view into a std::string, because a view need not end
 * in a NUL. A rejected argument leaves EINVAL in errno when setting or removing; GetEnv reports it
 * like a missing variable.
 */
#include "platform/core/environment.h"

#include <cerrno>
#include <cstdlib>
#include <string>

namespace vdm::platform {

namespace {

// A name with '=' or a NUL cannot be stored, and getenv would match a different variable.
bool ValidName(std::string_view name) {
    return !name.empty() && name.find('=') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

}  // namespace

std::optional<std::string> GetEnv(std::string_view name) {
    if (!ValidName(name)) return std::nullopt;
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    // Copied, because a later setenv or unsetenv may change or free the text getenv points to.
    return std::string(value);
}

bool SetEnv(std::string_view name, std::string_view value) {
    // A NUL inside the value would cut it short: "a\0b" would be stored as "a".
    if (!ValidName(name) || value.find('\0') != std::string_view::npos) {
        errno = EINVAL;
        return false;
    }
    return setenv(std::string(name).c_str(), std::string(value).c_str(), 1) == 0;
}

bool UnsetEnv(std::string_view name) {
    if (!ValidName(name)) {
        errno = EINVAL;
        return false;
    }
    return unsetenv(std::string(name).c_str()) == 0;
}

}  // namespace vdm::platform
