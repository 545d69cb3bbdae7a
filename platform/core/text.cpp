#include "platform/core/text.h"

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

void AppendUtf16(std::u16string& out, char32_t point) {
    if (point < 0x10000) {
        out.push_back(static_cast<char16_t>(point));
    } else {
        point -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (point >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (point & 0x3FF)));
    }
}

// The range the byte after a lead byte must fall in; the later ones are always 80..BF. Narrower
// second-byte ranges exclude overlong forms, surrogates and points beyond U+10FFFF.
struct LeadByte {
    int continuations;  // 0: not a lead byte
    std::uint8_t secondLow;
    std::uint8_t secondHigh;
};

LeadByte Classify(std::uint8_t byte) {
    if (byte >= 0xC2 && byte <= 0xDF) return {1, 0x80, 0xBF};
    if (byte == 0xE0) return {2, 0xA0, 0xBF};
    if (byte == 0xED) return {2, 0x80, 0x9F};
    if (byte >= 0xE1 && byte <= 0xEF) return {2, 0x80, 0xBF};
    if (byte == 0xF0) return {3, 0x90, 0xBF};
    if (byte >= 0xF1 && byte <= 0xF3) return {3, 0x80, 0xBF};
    if (byte == 0xF4) return {3, 0x80, 0x8F};
    return {0, 0, 0};
}

}  // namespace

std::string ToUtf8(std::u16string_view utf16) {
    std::string out;
    out.reserve(utf16.size());
    for (std::size_t index = 0; index < utf16.size(); ++index) {
        const char16_t unit = utf16[index];
        if (unit >= 0xD800 && unit <= 0xDBFF && index + 1 < utf16.size() && utf16[index + 1] >= 0xDC00 &&
            utf16[index + 1] <= 0xDFFF) {
            const char32_t point = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) +
                                   (static_cast<char32_t>(utf16[index + 1]) - 0xDC00);
            AppendUtf8(out, point);
            ++index;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            AppendUtf8(out, kReplacement);  // a surrogate without its partner
        } else {
            AppendUtf8(out, unit);
        }
    }
    return out;
}

std::u16string FromUtf8(std::string_view utf8) {
    std::u16string out;
    out.reserve(utf8.size());
    std::size_t index = 0;
    while (index < utf8.size()) {
        const auto byte = static_cast<std::uint8_t>(utf8[index]);
        if (byte < 0x80) {
            out.push_back(byte);
            ++index;
            continue;
        }
        const LeadByte lead = Classify(byte);
        if (lead.continuations == 0) {
            out.push_back(static_cast<char16_t>(kReplacement));
            ++index;
            continue;
        }
        char32_t point = byte & (0x3F >> lead.continuations);
        std::size_t taken = 1;
        bool complete = true;
        for (int count = 0; count < lead.continuations; ++count) {
            const std::size_t at = index + taken;
            if (at >= utf8.size()) {
                complete = false;
                break;
            }
            const auto next = static_cast<std::uint8_t>(utf8[at]);
            const std::uint8_t low = count == 0 ? lead.secondLow : 0x80;
            const std::uint8_t high = count == 0 ? lead.secondHigh : 0xBF;
            if (next < low || next > high) {
                complete = false;
                break;
            }
            point = (point << 6) | (next & 0x3F);
            ++taken;
        }
        // An incomplete sequence is replaced as a whole (its valid beginning), and the byte that
        // broke it is read again on its own.
        AppendUtf16(out, complete ? point : kReplacement);
        index += taken;
    }
    return out;
}

}  // namespace vdm::platform
