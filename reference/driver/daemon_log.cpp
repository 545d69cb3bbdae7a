#include "reference/driver/daemon_log.h"

#include <cstdio>
#include <string>

namespace vdm::vaudiod {

void LogLine(std::string_view text) {
    // One write per line, so lines of a crowded moment do not interleave.
    const std::string line = "vdm-vaudiod: " + std::string(text) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

}  // namespace vdm::vaudiod
