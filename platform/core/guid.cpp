/*
 * Converts a Guid to and from its braced text. Parsing checks the length and punctuation first,
 * then reads the five digit groups, and fills the fields only when all of them are valid. The last
 * two groups are the eight bytes of data4 in order, split after the second byte.
 */
#include "platform/core/guid.h"

#include <cstdio>

namespace vdm::platform {
namespace {

std::optional<std::uint64_t> ParseHex(std::string_view text) {
    // Sixteen digits fill the 64 bits of the result; a seventeenth would push the first one out.
    if (text.empty() || text.size() > 16) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (const char c : text) {
        unsigned digit = 0;
        if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<unsigned>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            digit = static_cast<unsigned>(c - 'A' + 10);
        } else {
            return std::nullopt;
        }
        // Each digit moves the earlier ones up four bits: "1F" gives 1, then 1 * 16 + 15 = 31.
        value = value << 4 | digit;
    }
    return value;
}

}  // namespace

std::string ToString(const Guid& guid) {
    // 38 characters and the terminating NUL.
    char text[39];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned>(guid.data1), static_cast<unsigned>(guid.data2),
                  static_cast<unsigned>(guid.data3), guid.data4[0], guid.data4[1], guid.data4[2], guid.data4[3],
                  guid.data4[4], guid.data4[5], guid.data4[6], guid.data4[7]);
    return text;
}

std::optional<Guid> ParseGuid(std::string_view text) {
    // {8-4-4-4-12}
    if (text.size() != 38 || text.front() != '{' || text.back() != '}' || text[9] != '-' || text[14] != '-' ||
        text[19] != '-' || text[24] != '-') {
        return std::nullopt;
    }
    // The dashes have been checked by position only; a sign, space or extra dash inside a group
    // makes ParseHex fail here.
    const auto d1 = ParseHex(text.substr(1, 8));
    const auto d2 = ParseHex(text.substr(10, 4));
    const auto d3 = ParseHex(text.substr(15, 4));
    const auto d4a = ParseHex(text.substr(20, 4));
    const auto d4b = ParseHex(text.substr(25, 12));
    if (!d1 || !d2 || !d3 || !d4a || !d4b) {
        return std::nullopt;
    }
    Guid guid;
    guid.data1 = static_cast<std::uint32_t>(*d1);
    guid.data2 = static_cast<std::uint16_t>(*d2);
    guid.data3 = static_cast<std::uint16_t>(*d3);
    // High byte first: the group 823F gives 0x82 here, and the cast on the next line keeps 0x3F.
    guid.data4[0] = static_cast<std::uint8_t>(*d4a >> 8);
    guid.data4[1] = static_cast<std::uint8_t>(*d4a);
    for (int i = 0; i < 6; ++i) {
        // For i = 0 the shift is 40 bits and takes the first two of the twelve digits; for i = 5
        // it is 0 and takes the last two.
        guid.data4[static_cast<std::size_t>(2 + i)] = static_cast<std::uint8_t>(*d4b >> (8 * (5 - i)));
    }
    return guid;
}

}  // namespace vdm::platform
