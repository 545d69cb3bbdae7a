// Handing things to the desktop: a web address to the user's browser, the service's events to a
// viewer, the program itself to the elevation prompt, a folder's access to the session's user.
// None of them waits for what it starts.
//
// Threads: any thread; each call owns what it starts.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/system_error.h"

namespace vdm::platform {

// Opens `url` with the desktop's handler (ShellExecuteW "open"; Linux xdg-open from PATH, run as
// the invoking user when the process was elevated through pkexec or sudo). kErrorFileNotFound
// when there is no handler to run; otherwise returns once it is started.
SystemError OpenWithDesktop(const std::string& url);

// Shows the system log's events of `source`: Windows the event viewer on the Application log
// filtered to the provider (through the elevation prompt); Linux a terminal emulator
// (x-terminal-emulator) following `journalctl -t <source>`. kErrorFileNotFound when Linux has no
// terminal emulator.
SystemError OpenEventViewerFor(const std::string& source);

// Starts this program again with `verb` ("runas": through the elevation prompt; Linux pkexec) and
// `arguments` (words separated by blanks), in the current folder. The caller keeps running.
SystemError StartSelf(const std::string& verb, const std::string& arguments);

// Windows: gives the interactive session's user `access` to `path` as its one explicit entry,
// inherited by what is inside. Linux: the manager's folders are the user's own (mode 0700)
// already: nothing to do.
SystemError GrantSessionUserAccess(const std::filesystem::path& path, std::uint32_t access);

// The event viewer's parameters for `source`: the Application log and an XPath query on the
// event provider's name.
std::string EventViewerParameters(std::string_view source);

// Linux: the command that starts `executable` elevated through pkexec, which clears the
// environment: env sets the display and session variables that `getEnv` has (set ones only) for
// the new instance.
std::vector<std::string> ElevatedStartCommand(const std::filesystem::path& executable, const std::string& arguments,
                                              const std::function<std::optional<std::string>(std::string_view)>& getEnv);

// Words of an argument text, split at blanks.
std::vector<std::string> SplitArguments(const std::string& arguments);

}  // namespace vdm::platform
