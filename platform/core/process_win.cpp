#include "platform/core/process.h"

#include <windows.h>

#include <string>

namespace vdm::platform {

namespace {

std::string& ProgramNameStorage() {
    static std::string name;
    return name;
}

}  // namespace

std::filesystem::path ExecutablePath() {
    // The call truncates silently and returns the buffer size when the path does not fit.
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) return {};
        if (length < buffer.size()) {
            buffer.resize(length);
            return std::filesystem::path(buffer);
        }
        if (buffer.size() >= 32768) return {};  // longer than any path Windows allows
        buffer.resize(buffer.size() * 2);
    }
}

void SetProcessProgramName(std::string_view name) { ProgramNameStorage() = name; }
const std::string& ProcessProgramName() noexcept { return ProgramNameStorage(); }

int LastSystemError() noexcept { return static_cast<int>(GetLastError()); }

}  // namespace vdm::platform
