#include "platform/core/console.h"

#include <windows.h>

#include <cstdio>
#include <string>

#include "platform/core/text.h"

namespace vdm::platform {

namespace {

void WriteAll(std::FILE* stream, std::string_view bytes) noexcept {
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), stream);
    std::fflush(stream);
}

// Text for a redirected standard error: what the reader of a file or pipe expects from a
// Windows program is the ANSI code page; characters it lacks become its default character.
std::string ToAnsiCodePage(const std::wstring& wide) {
    if (wide.empty()) return {};
    const int length =
        WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    if (length <= 0) return {};
    std::string narrow(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), narrow.data(), length, nullptr,
                        nullptr);
    return narrow;
}

}  // namespace

StderrConsole::StderrConsole(RedirectedText redirected) : redirected_(redirected) {
    HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleScreenBufferInfo(handle, &info)) {
        isConsole_ = true;
        saved_ = info.wAttributes;
        handle_ = handle;
    }
}

void StderrConsole::Write(std::string_view utf8, std::optional<TextAttribute> attribute) noexcept {
    try {
        if (!isConsole_ && redirected_ == RedirectedText::utf8) {
            WriteAll(stderr, utf8);
            return;
        }
        const std::wstring wide = ToUtf16(utf8);
        if (!isConsole_) {
            WriteAll(stderr, ToAnsiCodePage(wide));
            return;
        }
        std::fflush(stderr);  // keep the order with anything written through the C runtime
        HANDLE handle = static_cast<HANDLE>(handle_);
        if (attribute) SetConsoleTextAttribute(handle, *attribute);
        DWORD written = 0;
        WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
        if (attribute) SetConsoleTextAttribute(handle, saved_);
    } catch (...) {
        // Out of memory while converting: nothing sensible left to write.
    }
}

void UseUtf8ConsoleOutput() noexcept { SetConsoleOutputCP(CP_UTF8); }

void WriteStdout(std::string_view text) noexcept { WriteAll(stdout, text); }
void WriteStderr(std::string_view text) noexcept { WriteAll(stderr, text); }

}  // namespace vdm::platform
