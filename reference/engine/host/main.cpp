// The process entry of vdm-engine-host: the arguments as UTF-8, then the host.
#include <iostream>
#include <string>
#include <vector>

#include "platform/core/console.h"
#include "platform/core/program_arguments.h"
#include "reference/engine/host/engine_host.h"
#include "reference/engine/host/host_options.h"

namespace {

// Exit codes: 2 for wrong arguments, 0 for the help text, otherwise what RunEngineHost returns.
int Run(const std::vector<std::string>& arguments) {
    vdm::platform::UseUtf8ConsoleOutput();  // the host writes UTF-8
    // front() on an empty vector is undefined, hence the fixed name.
    const std::string program = arguments.empty() ? "vdm-engine-host" : arguments.front();
    const vdm::refengine::host::ParsedOptions parsed = vdm::refengine::host::ParseHostOptions(arguments);
    // Must come before any access through parsed.options. The usage goes to standard error here,
    // but to standard output when asked for.
    if (!parsed.options) {
        std::cerr << program << ": " << parsed.error << "\n\n" << vdm::refengine::host::HostUsage(program);
        return 2;
    }
    if (parsed.options->help) {
        std::cout << vdm::refengine::host::HostUsage(program);
        return 0;
    }
    return vdm::refengine::host::RunEngineHost(*parsed.options, std::cout, std::cerr);
}

}  // namespace

VDM_PROGRAM_ENTRY(Run)
