/*
 * Turns texts and numbers into little-endian bytes, and such bytes back into text. Shifts pick out
 * the single bytes, so the result does not depend on the machine's own byte order. The UTF-8
 * overload converts its text and passes it to the UTF-16 one; the list builder goes through it
 * once per text.
 */
#include "tests/support/registry_bytes.h"

#include "platform/core/text.h"

namespace vdm::test {

std::vector<std::byte> Utf16Bytes(std::u16string_view text, bool terminated) {
    std::vector<std::byte> bytes;
    for (const char16_t unit : text) {
        // Low byte first: 0x20AC becomes AC 20.
        bytes.push_back(static_cast<std::byte>(unit & 0xFF));
        bytes.push_back(static_cast<std::byte>(unit >> 8));
    }
    if (terminated) bytes.insert(bytes.end(), 2, std::byte{0});
    return bytes;
}

std::vector<std::byte> Utf16Bytes(std::string_view utf8, bool terminated) {
    return Utf16Bytes(platform::FromUtf8(utf8), terminated);
}

std::vector<std::byte> MultiUtf16Bytes(const std::vector<std::string>& utf8Texts) {
    std::vector<std::byte> bytes;
    for (const std::string& text : utf8Texts) {
        const std::vector<std::byte> one = Utf16Bytes(std::string_view(text));
        bytes.insert(bytes.end(), one.begin(), one.end());
    }
    // An empty list is just these two bytes; a list holding "a" gives 61 00 00 00 00 00.
    bytes.insert(bytes.end(), 2, std::byte{0});
    return bytes;
}

std::vector<std::byte> RawBytes(std::string_view raw) {
    std::vector<std::byte> bytes;
    for (const char character : raw) bytes.push_back(static_cast<std::byte>(character));
    return bytes;
}

std::vector<std::byte> DwordBytes(std::uint32_t value) {
    std::vector<std::byte> bytes;
    // 0x12345678 is stored as 78 56 34 12.
    for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<std::byte>((value >> shift) & 0xFF));
    return bytes;
}

std::vector<std::byte> QwordBytes(std::uint64_t value) {
    std::vector<std::byte> bytes;
    for (int shift = 0; shift < 64; shift += 8) bytes.push_back(static_cast<std::byte>((value >> shift) & 0xFF));
    return bytes;
}

std::u16string Utf16Text(std::span<const std::byte> bytes) {
    std::u16string text;
    // Adding to the index, not subtracting from the size, keeps an empty span from wrapping to a
    // huge bound.
    for (std::size_t index = 0; index + 1 < bytes.size(); index += 2) {
        text.push_back(static_cast<char16_t>(std::to_integer<unsigned>(bytes[index]) |
                                             (std::to_integer<unsigned>(bytes[index + 1]) << 8)));
    }
    return text;
}

}  // namespace vdm::test
