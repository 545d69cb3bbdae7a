/*
 * Converts between UTF-8 and UTF-16 and folds ASCII case, without keeping any state. Towards
 * UTF-8, surrogate pairs are joined into code points and written out as one to four bytes. Towards
 * UTF-16, DecodeUtf8 takes one code point at a time off the front of the text and EncodeUtf16
 * turns it into one or two units. Both ways are templates over the unit type, so the char16_t and
 * wchar_t overloads give the same results.
 */
#include "platform/core/text.h"

#include <algorithm>
#include <cstdint>

namespace vdm::platform {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

void AppendUtf8(std::string& out, char32_t point) {
    if (point < 0x80) {
        out.push_back(static_cast<char>(point));
    } else if (point < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (point >> 6)));
        out.push_back(static_cast<char>(0x80 | (point & 0x3F)));
    } else if (point < 0x10000) {
        // The top bits go into the lead byte, then six bits into each later one: U+20AC gives E2
        // 82 AC.
        out.push_back(static_cast<char>(0xE0 | (point >> 12)));
        out.push_back(static_cast<char>(0x80 | ((point >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (point & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (point >> 18)));
        out.push_back(static_cast<char>(0x80 | ((point >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((point >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (point & 0x3F)));
    }
}

// The range the byte after a lead byte must fall in (later ones are always 80..BF); the narrower
// ranges exclude overlong forms, surrogates and points beyond U+10FFFF.
struct LeadByte {
    std::size_t continuations;  // 0: not a lead byte
    std::uint8_t secondLow;
    std::uint8_t secondHigh;
    char32_t bits;
};

LeadByte Classify(std::uint8_t byte) noexcept {
    // C0 and C1 are left out because they could only begin overlong forms.
    if (byte >= 0xC2 && byte <= 0xDF) return {1, 0x80, 0xBF, byte & 0x1FU};
    if (byte == 0xE0) return {2, 0xA0, 0xBF, 0};
    // Must stand before the E1..EF test, which would also match ED and let encoded surrogates
    // (second byte A0..BF) through.
    if (byte == 0xED) return {2, 0x80, 0x9F, byte & 0x0FU};
    if (byte >= 0xE1 && byte <= 0xEF) return {2, 0x80, 0xBF, byte & 0x0FU};
    if (byte == 0xF0) return {3, 0x90, 0xBF, 0};
    if (byte >= 0xF1 && byte <= 0xF3) return {3, 0x80, 0xBF, byte & 0x07U};
    if (byte == 0xF4) return {3, 0x80, 0x8F, 4};
    return {0, 0, 0, 0};
}

// One conversion for every UTF-16 unit type: char16_t, and wchar_t where it is 16 bits wide.
template <class Unit>
std::string Utf8FromUnits(std::basic_string_view<Unit> utf16) {
    std::string out;
    out.reserve(utf16.size());
    for (std::size_t index = 0; index < utf16.size(); ++index) {
        const auto unit = static_cast<char32_t>(utf16[index]);
        const bool high = unit >= 0xD800 && unit <= 0xDBFF;
        // At the end of the input 0 stands in for the next unit; it is no low surrogate, so a
        // trailing high one becomes U+FFFD.
        const char32_t next = index + 1 < utf16.size() ? static_cast<char32_t>(utf16[index + 1]) : 0;
        if (high && next >= 0xDC00 && next <= 0xDFFF) {
            // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
            AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
            ++index;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            AppendUtf8(out, kReplacement);  // a surrogate without its partner
        } else {
            AppendUtf8(out, unit);
        }
    }
    return out;
}

template <class Unit>
std::basic_string<Unit> UnitsFromUtf8(std::string_view utf8) {
    std::basic_string<Unit> out;
    // Enough for the whole result: one to three bytes give one unit, four give two, and a
    // replacement is one unit for at least one byte.
    out.reserve(utf8.size());
    while (!utf8.empty()) {
        const DecodedCodePoint decoded = DecodeUtf8(utf8);
        const Utf16Units encoded = EncodeUtf16(decoded.point);
        for (std::size_t index = 0; index < encoded.count; ++index) {
            out.push_back(static_cast<Unit>(encoded.units[index]));
        }
        // The length is at least 1 even for ill-formed input, so the loop always ends.
        utf8.remove_prefix(decoded.length);
    }
    return out;
}

}  // namespace

DecodedCodePoint DecodeUtf8(std::string_view text) noexcept {
    const auto first = static_cast<std::uint8_t>(text[0]);
    if (first < 0x80) return {first, 1};
    const LeadByte lead = Classify(first);
    if (lead.continuations == 0) return {kReplacement, 1};
    char32_t point = lead.bits;
    std::size_t length = 1;
    // Only the first byte after the lead has a special range. E2 82 41 stops at 41 with length 2:
    // one U+FFFD, and 41 is then decoded as "A".
    for (std::size_t index = 1; index <= lead.continuations; ++index) {
        // An incomplete sequence is replaced as a whole (its valid beginning), and the byte that
        // broke it is read again on its own.
        if (index >= text.size()) return {kReplacement, length};
        const auto byte = static_cast<std::uint8_t>(text[index]);
        const std::uint8_t low = index == 1 ? lead.secondLow : std::uint8_t{0x80};
        const std::uint8_t high = index == 1 ? lead.secondHigh : std::uint8_t{0xBF};
        if (byte < low || byte > high) return {kReplacement, length};
        // For E2 82 AC the point grows from 2 to 0x82 to 0x20AC.
        point = (point << 6) | (byte & 0x3FU);
        ++length;
    }
    return {point, length};
}

Utf16Units EncodeUtf16(char32_t point) noexcept {
    // A surrogate value would pass through unchanged here; DecodeUtf8 never returns one.
    if (point < 0x10000) return {{static_cast<char16_t>(point), u'\0'}, 1};
    const char32_t offset = point - 0x10000;
    // U+1F600 has the offset 0xF600: the upper ten bits, 0x3D, give D83D and the lower ten, 0x200,
    // give DE00.
    return {{static_cast<char16_t>(0xD800 + (offset >> 10)), static_cast<char16_t>(0xDC00 + (offset & 0x3FF))}, 2};
}

std::string ToUtf8(std::u16string_view utf16) { return Utf8FromUnits(utf16); }
std::u16string FromUtf8(std::string_view utf8) { return UnitsFromUtf8<char16_t>(utf8); }

#ifdef _WIN32
static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows' wide strings are UTF-16");
std::string ToUtf8(std::wstring_view utf16) { return Utf8FromUnits(utf16); }
std::wstring ToUtf16(std::string_view utf8) { return UnitsFromUtf8<wchar_t>(utf8); }
#endif

std::string AsciiLowercase(std::string_view text) {
    std::string lower(text);
    std::ranges::transform(lower, lower.begin(), AsciiLower);
    return lower;
}

std::string AsciiUppercase(std::string_view text) {
    std::string upper(text);
    std::ranges::transform(upper, upper.begin(), AsciiUpper);
    return upper;
}

bool EqualsIgnoringAsciiCase(std::string_view left, std::string_view right) noexcept {
    // Texts of different length are unequal.
    return std::ranges::equal(left, right, [](char a, char b) { return AsciiLower(a) == AsciiLower(b); });
}

bool StartsWithIgnoringAsciiCase(std::string_view text, std::string_view prefix) noexcept {
    return text.size() >= prefix.size() && EqualsIgnoringAsciiCase(text.substr(0, prefix.size()), prefix);
}

bool EndsWithIgnoringAsciiCase(std::string_view text, std::string_view suffix) noexcept {
    // The size test comes first: without it the subtraction would wrap around and substr would
    // throw out of a noexcept function.
    return text.size() >= suffix.size() && EqualsIgnoringAsciiCase(text.substr(text.size() - suffix.size()), suffix);
}

}  // namespace vdm::platform
