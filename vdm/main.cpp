// The process entry of vdm-manager: records the program name and hands the arguments, as UTF-8,
// to the program entry.
#include <string>
#include <vector>

#include "platform/core/process.h"
#include "platform/core/program_arguments.h"
#include "vdm/app/program_entry.h"

namespace {

int Run(const std::vector<std::string>& arguments) {
    vdm::platform::SetProcessProgramName(arguments.empty() ? std::string() : arguments.front());
    return vdm::app::ProgramEntry(arguments);
}

}  // namespace

VDM_PROGRAM_ENTRY(Run)
