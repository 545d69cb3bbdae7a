// The manager's icon, drawn by the program itself at any size (app_icon_shape.h), so no image
// file has to come with it: the window's icons and, for the tray, a PNG file (Linux, where the tray
// names its icon by file) or an icon handle (Windows).
//
// Threads: the UI thread.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace vdm::app {

inline constexpr const char* kAppIconName = "vdm-manager";

// Linux: the icons of every window the process shows, at 16, 24, 32, 48, 64, 128 and 256 pixels.
// Windows: the large and small icon of every window this thread has made so far.
void SetDefaultWindowIcons();

// Writes "<folder>/<kAppIconName>.png" at `size` pixels.
std::expected<void, std::string> WriteIconPng(const std::filesystem::path& folder, int size);

}  // namespace vdm::app
