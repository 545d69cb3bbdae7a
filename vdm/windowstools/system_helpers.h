// The desktop helpers of the main flow and the bridge: opening a web address in the user's
// browser, the service's events in a viewer, restarting the manager through the elevation prompt,
// access to the browser-data folder for the session's user, and the log's threshold.
//
// Threads: any thread; none of them waits for what it starts.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace vdm::windowstools {

// Access rights of Add_DACL_CurrentUser.
inline constexpr std::uint32_t kGenericRead = 0x80000000;
inline constexpr std::uint32_t kGenericWrite = 0x40000000;

// An address the browser may be handed: http:// or https:// (any case) with something after it,
// and no blank or control character anywhere.
bool IsWebUrl(std::string_view url) noexcept;

// Opens `url` in the user's browser; other schemes (files, programs) are refused with an error.
std::expected<void, std::string> OpenUrl(const std::string& url);

// Shows the events of the event-log source `source`.
std::expected<void, std::string> OpenEventViewer(const std::string& source);

// The arguments of a restarted manager: `arguments`, with " -t" when this one runs without tray.
std::string StartAppArguments(const std::string& arguments, bool trayDisabled);

// Starts the manager again through the shell with `verb` ("runas": elevated) and the arguments of
// StartAppArguments; this instance keeps running. The error is for the log only.
std::expected<void, std::string> StartApp(const std::string& verb, const std::string& arguments, bool trayDisabled);

// Grants the interactive session's user `access` to `path` (Windows). Linux: the manager's folders
// are made private to the user already; succeeds.
std::expected<void, std::string> Add_DACL_CurrentUser(const std::filesystem::path& path, std::uint32_t access);

// Sets up the manager's log: INFO plus one step per -v.
void SetupLogging(int verboseCount);

}  // namespace vdm::windowstools
