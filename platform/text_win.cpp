/*
 * Converts each way with two system calls, one to measure the result and one to fill a string of
 * exactly that size.
 */
#include "platform/text.h"

#include <windows.h>

namespace vdm::platform {

// char16_t and wchar_t are both UTF-16 code units on Windows.

std::string ToUtf8(std::u16string_view utf16) {
    if (utf16.empty()) return {};
    const auto* units = reinterpret_cast<const wchar_t*>(utf16.data());
    const int count = static_cast<int>(utf16.size());
    // The explicit count lets the text lack a terminator and keeps one out of the length: the
    // single unit U+00E9 gives 2.
    const int length = WideCharToMultiByte(CP_UTF8, 0, units, count, nullptr, 0, nullptr, nullptr);
    if (length <= 0) return {};
    std::string narrow(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, units, count, narrow.data(), length, nullptr, nullptr);
    return narrow;
}

std::u16string FromUtf8(std::string_view utf8) {
    if (utf8.empty()) return {};
    const int count = static_cast<int>(utf8.size());
    // With flags of 0, ill-formed bytes become U+FFFD instead of failing the call.
    const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), count, nullptr, 0);
    if (length <= 0) return {};
    std::u16string wide(static_cast<std::size_t>(length), u'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), count, reinterpret_cast<wchar_t*>(wide.data()), length);
    return wide;
}

}  // namespace vdm::platform
