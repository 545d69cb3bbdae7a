// vdm-service as a user runs the command-line tool, for the tests and benches of its driver and
// device commands.
#pragma once

#include <string>
#include <vector>

#include "tests/support/run_process.h"

namespace vdm::test {

// Runs the built vdm-service with `arguments` from the folder that holds the driver's INF file
// (the build puts it beside the programs), as the README tells users to.
ProcessResult RunServiceTool(const std::vector<std::string>& arguments);

}  // namespace vdm::test
