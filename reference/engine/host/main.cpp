// The process entry of vdm-engine-host: the arguments as UTF-8, then the host.
#include <iostream>
#include <string>
#include <vector>

#include "reference/engine/host/engine_host.h"
#include "reference/engine/host/host_options.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

int Run(const std::vector<std::string>& arguments) {
    const std::string program = arguments.empty() ? "vdm-engine-host" : arguments.front();
    const vdm::refengine::host::ParsedOptions parsed = vdm::refengine::host::ParseHostOptions(arguments);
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

#ifdef _WIN32

int wmain(int argc, wchar_t** argv) {
    SetConsoleOutputCP(CP_UTF8);  // the host writes UTF-8
    std::vector<std::string> arguments;
    for (int index = 0; index < argc; ++index) {
        const int size = WideCharToMultiByte(CP_UTF8, 0, argv[index], -1, nullptr, 0, nullptr, nullptr);
        std::string argument(size > 1 ? static_cast<std::size_t>(size) : 1, '\0');
        if (size > 1) WideCharToMultiByte(CP_UTF8, 0, argv[index], -1, argument.data(), size, nullptr, nullptr);
        argument.resize(size > 1 ? static_cast<std::size_t>(size - 1) : 0);  // the terminating null
        arguments.push_back(std::move(argument));
    }
    return Run(arguments);
}

#else

int main(int argc, char** argv) { return Run(std::vector<std::string>(argv, argv + argc)); }

#endif
