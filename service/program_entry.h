// The program entry shared by the console process and the service host: set-up of logging, the
// command line, the dispatch of the tool's commands, and processing mode.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace vdm::service {

#ifdef _WIN32
inline constexpr std::string_view kEngineLibraryFile = "tolvix.quorvane.cl.dll";
#else
inline constexpr std::string_view kEngineLibraryFile = "tolvix.quorvane.cl.so";
#endif
inline constexpr std::string_view kVersionText = "1.0.0.13\n";
inline constexpr std::string_view kMainThreadName = "MAIN";

// Runs one command line (word 0 is the program name, texts are UTF-8) and returns the exit code.
// May be entered again in the same process (the service host does, with the stored options).
int ProgramEntry(std::span<const std::string> arguments, std::string_view engineLibraryFile);

// The help text; its first line names `programName`.
std::string HelpText(std::string_view programName);

}  // namespace vdm::service
