// The daemon's log: one line per event on standard error, prefixed with the program's name.
#pragma once

#include <string_view>

namespace vdm::vaudiod {

void LogLine(std::string_view text);

}  // namespace vdm::vaudiod
