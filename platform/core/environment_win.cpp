#include "platform/core/environment.h"

#include <windows.h>

#include <cstdlib>
#include <string>

#include "platform/core/text.h"

namespace vdm::platform {

namespace {

// Windows itself accepts some of these (hidden "=C:" entries); the C runtime and POSIX do not,
// and both targets must agree.
bool ValidName(std::string_view name) {
    return !name.empty() && name.find('=') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

}  // namespace

std::optional<std::string> GetEnv(std::string_view name) {
    if (!ValidName(name)) return std::nullopt;
    const std::wstring wideName = ToUtf16(name);
    std::wstring value(64, L'\0');
    for (;;) {
        // An empty value and a missing variable both return 0; only the error code tells them apart.
        SetLastError(ERROR_SUCCESS);
        const DWORD length = GetEnvironmentVariableW(wideName.c_str(), value.data(), static_cast<DWORD>(value.size()));
        if (length == 0) {
            if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
            return std::string();
        }
        if (length < value.size()) {
            value.resize(length);
            return ToUtf8(value);
        }
        value.resize(length);  // too small: length is the size needed, terminator included
    }
}

// The C runtime keeps a copy of the environment that getenv reads, so both are changed. The C
// runtime goes first: it removes a variable given an empty value, and the system call then sets
// the empty value the caller asked for.
bool SetEnv(std::string_view name, std::string_view value) {
    if (!ValidName(name) || value.find('\0') != std::string_view::npos) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    const std::wstring wideName = ToUtf16(name);
    const std::wstring wideValue = ToUtf16(value);
    _wputenv_s(wideName.c_str(), wideValue.c_str());
    return SetEnvironmentVariableW(wideName.c_str(), wideValue.c_str()) != FALSE;
}

bool UnsetEnv(std::string_view name) {
    if (!ValidName(name)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    const std::wstring wideName = ToUtf16(name);
    _wputenv_s(wideName.c_str(), L"");
    // Removing a variable that is not there is success, as unsetenv has it.
    return SetEnvironmentVariableW(wideName.c_str(), nullptr) != FALSE || GetLastError() == ERROR_ENVVAR_NOT_FOUND;
}

}  // namespace vdm::platform
