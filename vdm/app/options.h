// The manager's command line: flags only, short and long forms alike.
//
// Threads: plain functions of their arguments.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vdm::app {

struct Options {
    bool minimize = false;     // -m: start hidden in the tray (with the tray only)
    bool disableTray = false;  // -t: no tray icon, the admin lock name, closing the window ends the program
    bool admin = false;        // -a: accepted and ignored
    bool browser = false;      // --browser: serve the pages to a local browser instead of a window
    int verbose = 0;           // -v, repeatable

    // The log's maximum severity: INFO (4) plus one step per -v.
    int LogThreshold() const noexcept { return 4 + verbose; }
};

// What the command line asks for: either run with `options`, or end at once with `exitCode`
// after writing `errorText` (the usage, the parser's error) to the standard error stream.
struct ParsedOptions {
    std::optional<Options> options;
    int exitCode = 0;
    std::string errorText;
};

// `arguments` as the program entry hands them over (UTF-8, argument 0 the program's name).
// -h gives the usage with exit code 0; an unknown option or a stray word gives the parser's error
// followed by the usage, exit code 1.
ParsedOptions ParseOptions(const std::vector<std::string>& arguments);

}  // namespace vdm::app
