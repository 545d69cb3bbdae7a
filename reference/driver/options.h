// The command line of vdm-vaudiod:
//   vdm-vaudiod [--free-run] [--removal-timeout-ms N] [--refuse-removal] [--verbose]
//   vdm-vaudiod list
//   vdm-vaudiod --help
#pragma once

#include <chrono>
#include <expected>
#include <span>
#include <string>

namespace vdm::vaudiod {

struct DaemonOptions {
    bool freeRun = false;
    bool refuseRemoval = false;
    bool verbose = false;
    std::chrono::milliseconds removalTimeout{5000};
};

enum class Command { run, list, help };

struct CommandLine {
    Command command = Command::run;
    DaemonOptions options;
};

// The arguments after the program name; the error text for a command line that is not one.
std::expected<CommandLine, std::string> ParseCommandLine(std::span<const std::string> arguments);

std::string UsageText();

}  // namespace vdm::vaudiod
