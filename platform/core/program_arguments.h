// The program's command-line arguments as UTF-8, made once by the process entry. Windows programs
// are entered through wmain, whose arguments arrive as UTF-16 (main's would be in the ANSI code
// page and lose what it cannot show); POSIX programs through main, whose bytes are taken as they
// are.
#pragma once

#include <string>
#include <vector>

namespace vdm::platform {

#ifdef _WIN32
std::vector<std::string> ProgramArguments(int argc, const wchar_t* const* argv);
#else
std::vector<std::string> ProgramArguments(int argc, const char* const* argv);
#endif

}  // namespace vdm::platform

// Defines the program's entry point (wmain on Windows, main elsewhere), which hands the UTF-8
// arguments to `run`, a function taking them as const std::vector<std::string>& and returning the
// exit code.
#ifdef _WIN32
#define VDM_PROGRAM_ENTRY(run) \
    int wmain(int argc, wchar_t** argv) { return run(::vdm::platform::ProgramArguments(argc, argv)); }
#else
#define VDM_PROGRAM_ENTRY(run) \
    int main(int argc, char** argv) { return run(::vdm::platform::ProgramArguments(argc, argv)); }
#endif
