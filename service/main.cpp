// The process entry of vdm-service: records the program name and hands the arguments, as UTF-8,
// to the program entry.
#include <string>
#include <vector>

#include "platform/core/process.h"
#include "service/program_entry.h"

#ifdef _WIN32
#include <windows.h>

namespace {

// Converts in two calls, the first only measuring. With a length of -1 both include the
// terminating null: "ab" measures 3 and the result is cut to 2.
std::string Utf8FromWide(const wchar_t* text) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    // 0 is a failed conversion and 1 is the null alone; both give an empty string.
    if (size <= 1) {
        return {};
    }
    std::string utf8(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8.data(), size, nullptr, nullptr);
    utf8.resize(static_cast<std::size_t>(size - 1));  // the terminating null
    return utf8;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> arguments;
    arguments.reserve(static_cast<std::size_t>(argc));
    for (int i = 0; i < argc; ++i) {
        // An argument that converts to nothing still takes its place, so positions match argv.
        arguments.push_back(Utf8FromWide(argv[i]));
    }
    vdm::platform::SetProcessProgramName(arguments.empty() ? std::string() : arguments.front());
    return vdm::service::ProgramEntry(arguments, vdm::service::kEngineLibraryFile);
}

#else

int main(int argc, char** argv) {
    // argc can be 0, and argv[0] is then null.
    vdm::platform::SetProcessProgramName(argc > 0 ? argv[0] : "");
    const std::vector<std::string> arguments(argv, argv + argc);
    return vdm::service::ProgramEntry(arguments, vdm::service::kEngineLibraryFile);
}

#endif
