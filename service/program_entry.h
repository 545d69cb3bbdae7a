// The program entry shared by the console process and the service host: set-up of logging, the
// command line, the dispatch of the tool's commands, and processing mode.
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>

#include "platform/core/dynamic_library.h"
#include "service/command_line.h"
#include "service/commands.h"

namespace vdm::service {

// The processing engine's library file, looked for beside the executable.
inline const std::string kEngineLibraryFile = "tolvix.quorvane.cl" + std::string(platform::kDynamicLibrarySuffix);
inline constexpr std::string_view kVersionText = "1.0.0.13\n";
inline constexpr std::string_view kMainThreadName = "MAIN";

// The tool's options.
inline constexpr std::string_view kShortOptions = "hVveDar:bIUSRKPG";
inline constexpr std::array<LongOption, 15> kLongOptions{{
    {"help", ArgumentKind::none, 'h'},
    {"version", ArgumentKind::none, 'V'},
    {"verbose", ArgumentKind::none, 'v'},
    {"event-log", ArgumentKind::none, 'e'},
    {"install-driver", ArgumentKind::none, 'D'},
    {"add-device", ArgumentKind::none, 'a'},
    {"remove-device", ArgumentKind::required, 'r'},
    {"reboot-info", ArgumentKind::none, 'b'},
    {"install-service", ArgumentKind::none, 'I'},
    {"uninstall-service", ArgumentKind::none, 'U'},
    {"start-service", ArgumentKind::none, 'S'},
    {"restart-service", ArgumentKind::none, 'R'},
    {"stop-service", ArgumentKind::none, 'K'},
    {"set-service-parameters", ArgumentKind::none, 'P'},
    {"service", ArgumentKind::none, 'G'},
}};

// Runs one command line (word 0 is the program name, texts are UTF-8) and returns the exit code.
// May be entered again in the same process (the service host does, with the stored options).
int ProgramEntry(std::span<const std::string> arguments, std::string_view engineLibraryFile,
                 const ToolCommands& commands = DefaultToolCommands());

// The help text; its first line names `programName`.
std::string HelpText(std::string_view programName);

}  // namespace vdm::service
