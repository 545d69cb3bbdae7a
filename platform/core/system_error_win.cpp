/*
 * Turns a status code into the system's own text as UTF-8, and falls back to a text with the
 * number when the system has none.
 */
#include "platform/core/system_error.h"

#include <windows.h>

#include <cstdio>

#include "platform/core/text.h"

namespace vdm::platform {

std::string SystemErrorText(std::int32_t code) {
    if (code == kErrorSuccess) return "No error";
    // FORMAT_MESSAGE_ALLOCATE_BUFFER makes the call allocate the text and store its address here,
    // hence the cast of the pointer's address below. The memory has to go back through LocalFree.
    wchar_t* buffer = nullptr;
    // The system's own text in the user's language, exactly as it comes (line end included).
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(code), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<wchar_t*>(&buffer), 0,
        nullptr);
    if (length > 0 && buffer != nullptr) {
        std::string text = ToUtf8(std::wstring_view(buffer, length));
        LocalFree(buffer);
        return text;
    }
    if (buffer != nullptr) LocalFree(buffer);
    char text[64];
    std::snprintf(text, sizeof text, "Unknown error %d (0x%X).\r\n", code, static_cast<unsigned>(code));
    return text;
}

}  // namespace vdm::platform
