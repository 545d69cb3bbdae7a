/*
 * Asks Windows for the root of the system drive and for two application data folders.
 */
#include "platform/core/system_root.h"

#include <windows.h>
#include <shlobj.h>

#include <string>

namespace vdm::platform {

namespace {

std::filesystem::path ShellFolder(int folder) {
    wchar_t path[MAX_PATH] = {};
    // A folder the shell cannot give becomes an empty path, not an exception.
    if (SUCCEEDED(SHGetFolderPathW(nullptr, folder, nullptr, SHGFP_TYPE_CURRENT, path))) return path;
    return {};
}

}  // namespace

std::filesystem::path SystemRoot() {
    wchar_t windows[MAX_PATH] = {};
    const UINT length = GetSystemWindowsDirectoryW(windows, MAX_PATH);
    // "C:\Windows" -> "C:\"
    if (length >= 2 && length < MAX_PATH && windows[1] == L':') return std::wstring(windows, 2) + L"\\";
    return L"C:\\";
}

std::filesystem::path CommonAppDataFolder() { return ShellFolder(CSIDL_COMMON_APPDATA); }

std::filesystem::path UserConfigFolder() { return ShellFolder(CSIDL_APPDATA); }

}  // namespace vdm::platform
