// Facts about the running process.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vdm::platform {

// The file name suffix of a program on this target.
#ifdef _WIN32
inline constexpr std::string_view kExecutableSuffix = ".exe";
#else
inline constexpr std::string_view kExecutableSuffix = "";
#endif

// The full path of the running executable (GetModuleFileNameW, /proc/self/exe).
std::filesystem::path ExecutablePath();

// The process's own program name, as the C runtime received it in argv[0]. The process entry
// records it once; diagnostics of the option parser print it.
void SetProcessProgramName(std::string_view name);
const std::string& ProcessProgramName() noexcept;

// The last error code of the system (GetLastError, errno).
int LastSystemError() noexcept;

}  // namespace vdm::platform
