// Text helpers of the layer, the same on every target.
//
// UTF-8 <-> UTF-16 for data whose stored form is UTF-16 (registry strings, Win32 calls, trace
// fields). Core code keeps UTF-8; these convert at the edge. Invalid input never fails: each
// ill-formed part becomes U+FFFD (an unpaired surrogate on the way to UTF-8, a maximal ill-formed
// subsequence on the way from UTF-8, as the Unicode standard recommends).
//
// ASCII case: names the system compares without regard to case (INF sections and keys, hardware
// and device instance ids, registry hive and type names, switches) fold A-Z and a-z only. Every
// other byte, UTF-8 sequences included, is compared and kept as it is.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace vdm::platform {

std::string ToUtf8(std::u16string_view utf16);
std::u16string FromUtf8(std::string_view utf8);

#ifdef _WIN32
// The same conversions for Win32's wide strings: wchar_t is a UTF-16 code unit on Windows.
std::string ToUtf8(std::wstring_view utf16);
std::wstring ToUtf16(std::string_view utf8);
#endif

// One code point of UTF-8 `text` (not empty), without allocating. An ill-formed sequence yields
// U+FFFD and consumes its maximal well-formed start (at least one byte).
struct DecodedCodePoint {
    char32_t point;
    std::size_t length;
};
DecodedCodePoint DecodeUtf8(std::string_view text) noexcept;

// The UTF-16 form of a code point up to U+10FFFF: one unit, or a surrogate pair.
struct Utf16Units {
    std::array<char16_t, 2> units;
    std::size_t count;
};
Utf16Units EncodeUtf16(char32_t point) noexcept;

constexpr char AsciiLower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char AsciiUpper(char c) noexcept { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
std::string AsciiLowercase(std::string_view text);
std::string AsciiUppercase(std::string_view text);

bool EqualsIgnoringAsciiCase(std::string_view left, std::string_view right) noexcept;
bool StartsWithIgnoringAsciiCase(std::string_view text, std::string_view prefix) noexcept;
bool EndsWithIgnoringAsciiCase(std::string_view text, std::string_view suffix) noexcept;

}  // namespace vdm::platform
