// The process entry of vdm-reg: the arguments as UTF-8, then the tool.
#include <iostream>
#include <string>
#include <vector>

#include "platform/core/console.h"
#include "platform/core/program_arguments.h"
#include "tools/reg/reg_tool.h"

namespace {

int Run(const std::vector<std::string>& arguments) {
    vdm::platform::UseUtf8ConsoleOutput();  // the tool writes UTF-8
    return vdm::reg::RunRegTool(arguments, std::cout, std::cerr);
}

}  // namespace

VDM_PROGRAM_ENTRY(Run)
