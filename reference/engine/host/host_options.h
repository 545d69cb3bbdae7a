// The command line of vdm-engine-host.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vdm::refengine::host {

struct HostOptions {
    std::string folder;          // the instance's storage folder
    uint32_t httpPort = 8080;    // 0: no HTTP listener
    uint32_t httpsPort = 0;      // 0: no HTTPS listener
    std::string library;         // empty: the engine library beside the program
    std::string name;            // when set, the processor name the host gives the instance
    bool silence = false;        // feed silence instead of the test signal
    bool printUrl = false;       // print only the page's address(es) on standard output
    int32_t logSeverity = 4;     // the engine's log up to this severity goes to standard error
    bool help = false;
};

// The options, or why the arguments are wrong (the caller shows the usage then).
struct ParsedOptions {
    std::optional<HostOptions> options;
    std::string error;
};
ParsedOptions ParseHostOptions(const std::vector<std::string>& arguments);

std::string HostUsage(const std::string& program);

}  // namespace vdm::refengine::host
