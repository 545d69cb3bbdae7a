// The manager's program entry: the command line, the title, the single-instance rule, then the
// main flow.
#pragma once

#include <string>
#include <vector>

namespace vdm::app {

inline constexpr const char* kTitle = "TOLVIX QUORVANE.CL (Driver Mode)";
inline constexpr const char* kAdministratorSuffix = " - Administrator";

// `arguments` as UTF-8, argument 0 the program's name; returns the process's exit code.
int ProgramEntry(const std::vector<std::string>& arguments);

}  // namespace vdm::app
