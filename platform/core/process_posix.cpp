/*
 * Reads facts about the process from /proc and errno, and keeps the program name in one string,
 * empty until it is set.
 */
#include "platform/core/process.h"

#include <cerrno>
#include <system_error>

namespace vdm::platform {

namespace {

// Built on first use, so it is ready even for a call made during static initialization.
std::string& ProgramNameStorage() {
    static std::string name;
    return name;
}

}  // namespace

std::filesystem::path ExecutablePath() {
    std::error_code error;
    std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path{} : path;
}

void SetProcessProgramName(std::string_view name) { ProgramNameStorage() = name; }
const std::string& ProcessProgramName() noexcept { return ProgramNameStorage(); }

int LastSystemError() noexcept { return errno; }

}  // namespace vdm::platform
