// The manager's icon, drawn by the program itself at any size (a dark rounded square holding
// three level bars), so no image file has to come with it: the window's icon list (16 to 256
// pixels) and PNG files for the tray, which names its icon by file.
//
// Builds without a desktop window draw none.
//
// Threads: the UI thread.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace vdm::app {

inline constexpr const char* kAppIconName = "vdm-manager";

// Sets the icons of every window the process makes, at 16, 24, 32, 48, 64, 128 and 256 pixels.
void SetDefaultWindowIcons();

// Writes "<folder>/<kAppIconName>.png" at `size` pixels.
std::expected<void, std::string> WriteIconPng(const std::filesystem::path& folder, int size);

}  // namespace vdm::app
