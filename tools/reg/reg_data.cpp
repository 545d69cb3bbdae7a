/*
 * Converts registry data between command-line text and stored bytes. TypeFromName turns a type
 * name into its number, ParseData makes that type's bytes from text, and DataRule words the rule
 * behind a refusal; TypeName and FormatData go the other way, for display. Text is held as UTF-16
 * units, low byte first, and numbers are put together by shifts, so the host's byte order does not
 * matter. FormatData takes data of any length, since stored bytes need not match their declared
 * type.
 */
#include "tools/reg/reg_data.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <limits>

#include "platform/registry/registry.h"
#include "platform/core/text.h"

namespace vdm::reg {

namespace {

using namespace platform;

struct NamedType {
    std::string_view name;
    std::uint32_t type;
    bool settable;  // whether the tool can make data of it from /d
};

// Both lookups walk this table, but TypeFromName skips entries that are not settable: REG_LINK can
// be shown, not asked for.
constexpr NamedType kTypes[] = {
    {"REG_NONE", kRegNone, true},
    {"REG_SZ", kRegSz, true},
    {"REG_EXPAND_SZ", kRegExpandSz, true},
    {"REG_BINARY", kRegBinary, true},
    {"REG_DWORD", kRegDword, true},
    {"REG_DWORD_BIG_ENDIAN", kRegDwordBigEndian, false},
    {"REG_LINK", kRegLink, false},
    {"REG_MULTI_SZ", kRegMultiSz, true},
    {"REG_RESOURCE_LIST", 8, false},
    {"REG_FULL_RESOURCE_DESCRIPTOR", 9, false},
    {"REG_RESOURCE_REQUIREMENTS_LIST", 10, false},
    {"REG_QWORD", kRegQword, true},
};

void AppendUnits(std::vector<std::byte>& bytes, std::u16string_view units) {
    for (const char16_t unit : units) {
        // Low byte first, the order Units reads back: 'A' becomes 41 00.
        bytes.push_back(static_cast<std::byte>(unit & 0xFF));
        bytes.push_back(static_cast<std::byte>(unit >> 8));
    }
}

std::u16string Units(std::span<const std::byte> data) {
    // Halving drops an odd last byte, so five bytes give two units and the loop stays inside
    // `data`.
    std::u16string units(data.size() / 2, u'\0');
    for (std::size_t index = 0; index < units.size(); ++index) {
        units[index] = static_cast<char16_t>(std::to_integer<unsigned>(data[2 * index]) |
                                             (std::to_integer<unsigned>(data[2 * index + 1]) << 8));
    }
    return units;
}

// Decimal, or hexadecimal after "0x"; the whole text, nothing beyond `limit`.
std::optional<std::uint64_t> ParseNumber(std::string_view text, std::uint64_t limit) {
    int base = 10;
    // "0x" with no digits is not taken as a prefix; it is read as decimal and refused at the 'x'.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // from_chars stops quietly at the first character it can't use, so "12a" is caught only by the
    // `end` check. The limit refuses 4294967296 for a REG_DWORD, while overflow of 64 bits arrives
    // as an error.
    if (error != std::errc() || end != text.data() + text.size() || value > limit) return std::nullopt;
    return value;
}

std::vector<std::byte> LittleEndian(std::uint64_t value, int bytes) {
    std::vector<std::byte> data;
    // For 258 in four bytes this gives 02 01 00 00.
    for (int index = 0; index < bytes; ++index) data.push_back(static_cast<std::byte>((value >> (8 * index)) & 0xFF));
    return data;
}

std::optional<std::vector<std::byte>> ParseHex(std::string_view text) {
    // Digits must pair up, which also keeps the reads of two below inside the text. Empty text
    // passes and gives empty data.
    if (text.size() % 2 != 0) return std::nullopt;
    std::vector<std::byte> data;
    for (std::size_t index = 0; index < text.size(); index += 2) {
        unsigned value = 0;
        const auto [end, error] = std::from_chars(text.data() + index, text.data() + index + 2, value, 16);
        // A pair such as "1g" parses as 1 without an error, so both characters must have been
        // used.
        if (error != std::errc() || end != text.data() + index + 2) return std::nullopt;
        data.push_back(static_cast<std::byte>(value));
    }
    return data;
}

std::string Hex(std::uint64_t value) {
    // Room for "0x", 16 digits and the terminating null.
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

std::uint64_t ReadLittleEndian(std::span<const std::byte> data, std::size_t bytes) {
    std::uint64_t value = 0;
    // Goes from the highest byte down. Data shorter than `bytes` reads as if its upper bytes were
    // zero, so 34 12 gives 0x1234, and anything past `bytes` is ignored.
    for (std::size_t index = std::min(bytes, data.size()); index > 0; --index) {
        value = (value << 8) | std::to_integer<std::uint64_t>(data[index - 1]);
    }
    return value;
}

}  // namespace

std::optional<std::uint32_t> TypeFromName(std::string_view name) {
    for (const NamedType& entry : kTypes) {
        if (entry.settable && platform::EqualsIgnoringAsciiCase(entry.name, name)) return entry.type;
    }
    return std::nullopt;
}

std::string TypeName(std::uint32_t type) {
    for (const NamedType& entry : kTypes) {
        if (entry.type == type) return std::string(entry.name);
    }
    return "REG_UNKNOWN";
}

std::optional<std::vector<std::byte>> ParseData(std::uint32_t type, std::string_view text) {
    std::vector<std::byte> data;
    switch (type) {
        case kRegSz:
        case kRegExpandSz:
            AppendUnits(data, FromUtf8(text));
            // The terminating null is part of the stored data, so empty text still gives two
            // bytes.
            AppendUnits(data, std::u16string(1, u'\0'));
            return data;
        case kRegMultiSz: {
            std::vector<std::string_view> items;
            std::size_t start = 0;
            for (;;) {
                // Looks for the two characters backslash and 0 as typed, not for a null character.
                const std::size_t separator = text.find("\\0", start);
                // Without a further separator the count wraps to a huge number, which substr cuts
                // down to the rest of the text.
                items.push_back(text.substr(start, separator - start));
                if (separator == std::string_view::npos) break;
                start = separator + 2;
            }
            // A "\0" at the end closes the list; an empty item anywhere else would end the list
            // early for every reader, so it is refused.
            if (items.size() > 1 && items.back().empty()) items.pop_back();
            // Checked after the closing separator's empty item is gone: "a\0" passes as one item,
            // while "a\0\0b" still holds an empty one.
            const bool hasEmpty =
                std::any_of(items.begin(), items.end(), [](std::string_view item) { return item.empty(); });
            // Wholly empty text is let through as a single empty item and is stored as two nulls,
            // four zero bytes.
            if (hasEmpty && !text.empty()) return std::nullopt;
            // Items end with a null each, the list with one more.
            for (const std::string_view item : items) {
                AppendUnits(data, FromUtf8(item));
                AppendUnits(data, std::u16string(1, u'\0'));
            }
            // With this closing null "a\0b" is stored as the units a, null, b, null, null.
            AppendUnits(data, std::u16string(1, u'\0'));
            return data;
        }
        case kRegDword: {
            const auto value = ParseNumber(text, std::numeric_limits<std::uint32_t>::max());
            if (!value) return std::nullopt;
            return LittleEndian(*value, 4);
        }
        case kRegQword: {
            const auto value = ParseNumber(text, std::numeric_limits<std::uint64_t>::max());
            if (!value) return std::nullopt;
            return LittleEndian(*value, 8);
        }
        case kRegBinary:
        case kRegNone:
            return ParseHex(text);
        default:
            return std::nullopt;
    }
}

// Has to stay in step with the checks in ParseData. The string types need no case of their own,
// because ParseData has no refusal for them.
std::string_view DataRule(std::uint32_t type) {
    switch (type) {
        case kRegMultiSz:
            return "items are separated by \\0 and none may be empty";
        case kRegDword:
        case kRegQword:
            return "numbers are decimal or 0x hexadecimal and fit the type";
        case kRegBinary:
        case kRegNone:
            return "binary data is pairs of hex digits";
        default:
            return "the type takes no data from /d";
    }
}

std::string FormatData(std::uint32_t type, std::span<const std::byte> data) {
    switch (type) {
        case kRegSz:
        case kRegExpandSz: {
            std::u16string units = Units(data);
            // Shows the text up to the first null; data stored without one is shown whole.
            if (const auto end = units.find(u'\0'); end != std::u16string::npos) units.resize(end);
            return ToUtf8(units);
        }
        case kRegMultiSz: {
            // Every stored item, an empty one in the middle too (other programs write those): only
            // the last item's null and the list's closing null are left out, either may be missing.
            std::u16string units = Units(data);
            // Removing at most two nulls keeps real empty items at the end: the units a, null,
            // null, null become a, null and print as "a\0".
            for (int end = 0; end < 2 && !units.empty() && units.back() == u'\0'; ++end) units.pop_back();
            if (units.empty()) return "";
            std::string text;
            std::size_t start = 0;
            for (;;) {
                const std::size_t end = units.find(u'\0', start);
                // For the last item `end` is npos, and the wrapped count again takes all that is
                // left.
                text += ToUtf8(std::u16string_view(units).substr(start, end - start));
                if (end == std::u16string::npos) break;
                text += "\\0";
                start = end + 1;
            }
            return text;
        }
        case kRegDword:
            return Hex(ReadLittleEndian(data, 4));
        case kRegDwordBigEndian: {
            std::uint64_t value = 0;
            for (std::size_t index = 0; index < std::min<std::size_t>(4, data.size()); ++index) {
                // The first byte is the highest here, so 00 00 01 02 shows as 0x102. Fewer than
                // four bytes are read as a shorter number.
                value = (value << 8) | std::to_integer<std::uint64_t>(data[index]);
            }
            return Hex(value);
        }
        case kRegQword:
            return Hex(ReadLittleEndian(data, 8));
        // Covers binary data and types without a text form. The pairs are joined without spaces, a
        // form ParseHex reads back.
        default: {
            std::string text;
            for (const std::byte byte : data) {
                // Two digits and the terminating null.
                char digits[3];
                std::snprintf(digits, sizeof digits, "%02X", std::to_integer<unsigned>(byte));
                text += digits;
            }
            return text;
        }
    }
}

}  // namespace vdm::reg
