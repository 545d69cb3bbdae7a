/*
 * Builds a message by walking the format once and letting each type-erased argument append its own
 * text for the verb it meets. FormatArguments drives this: an argument's write function leads to
 * the Write functions here and, when one of them refuses the verb, to WriteMisfit. They all append
 * to the caller's string, and a refusal leaves it untouched, so the misfit form can follow
 * directly. No state is kept between calls.
 */
#include "tools/plog/message_format.h"

#include <charconv>
#include <cstdint>

namespace vdm::plog::detail {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

template <typename Integer>
void AppendInteger(std::string& out, Integer value, int base = 10) {
    // Ample for 64-bit values: at most 20 characters in decimal, sign included, and 16 in hex.
    std::array<char, 64> digits;
    const auto [end, ec] = std::to_chars(digits.data(), digits.data() + digits.size(), value, base);
    if (ec == std::errc{}) out.append(digits.data(), end);
}

// The shortest text that reads back as the same number.
void AppendFloating(std::string& out, double value) {
    std::array<char, 64> digits;
    const auto [end, ec] = std::to_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec == std::errc{}) out.append(digits.data(), end);
}

void AppendHexByte(std::string& out, unsigned char byte) {
    out += "\\x";
    out.push_back(kHexDigits[byte >> 4]);
    out.push_back(kHexDigits[byte & 0x0F]);
}

// The length of the well-formed UTF-8 sequence at the start of `text`, or 0.
std::size_t Utf8SequenceLength(std::string_view text) {
    // Plain char may be signed, and then bytes from 0x80 up would compare as negative numbers
    // below.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    // Reads the first byte unchecked, so `text` must not be empty.
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    std::uint32_t lowest = 0;
    // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII characters.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        lowest = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        lowest = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        lowest = 0x10000;
    } else {
        return 0;
    }
    if (text.size() < length) return 0;
    // The mask keeps the lead byte's payload bits: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4. For
    // E2 82 AC the code starts as 0x2, becomes 0x82 and ends as 0x20AC.
    std::uint32_t code = lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return 0;
        code = (code << 6) | (byte(i) & 0x3F);
    }
    const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
    // Refuses what the lead byte alone can't rule out: E0 80 80 decodes to 0, below 0x800, and F4
    // 90 80 80 to 0x110000, above the last code point.
    return code >= lowest && code <= 0x10FFFF && !surrogate ? length : 0;
}

// "%q": double quotes around the text; quotes, backslashes and control characters escaped, bytes
// that are not UTF-8 shown as "\xNN", everything else kept.
void AppendQuoted(std::string& out, std::string_view text) {
    out.push_back('"');
    while (!text.empty()) {
        const auto byte = static_cast<unsigned char>(text.front());
        std::size_t taken = 1;
        switch (byte) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\a': out += "\\a"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\v': out += "\\v"; break;
            default:
                if (byte < 0x20 || byte == 0x7F) {
                    AppendHexByte(out, byte);
                } else if (byte < 0x80) {
                    out.push_back(static_cast<char>(byte));
                } else if (const std::size_t length = Utf8SequenceLength(text); length != 0) {
                    // The sequence is copied whole, and `taken` skips its continuation bytes,
                    // which would otherwise be escaped one by one.
                    out.append(text.substr(0, length));
                    taken = length;
                } else {
                    // Only this one byte is consumed, so well-formed text right after a bad byte
                    // is still kept.
                    AppendHexByte(out, byte);
                }
        }
        text.remove_prefix(taken);
    }
    out.push_back('"');
}

}  // namespace

bool WriteText(std::string& out, char verb, std::string_view text) {
    if (verb == 'v' || verb == 's') {
        out.append(text);
        return true;
    }
    if (verb == 'q') {
        AppendQuoted(out, text);
        return true;
    }
    return false;
}

bool WriteSigned(std::string& out, char verb, long long value) {
    if (verb != 'v' && verb != 'd') return false;
    AppendInteger(out, value);
    return true;
}

bool WriteUnsigned(std::string& out, char verb, unsigned long long value) {
    if (verb != 'v' && verb != 'd') return false;
    AppendInteger(out, value);
    return true;
}

bool WriteFloating(std::string& out, char verb, double value) {
    if (verb != 'v') return false;
    AppendFloating(out, value);
    return true;
}

bool WriteBool(std::string& out, char verb, bool value) {
    if (verb != 'v') return false;
    out += value ? "true" : "false";
    return true;
}

bool WriteAddress(std::string& out, char verb, const void* address) {
    if (verb != 'v') return false;
    // The verb is 'v' by now, which WriteNil accepts, so a null address prints as "<nil>" instead
    // of "0x0".
    if (!address) return WriteNil(out, verb);
    out += "0x";
    AppendInteger(out, reinterpret_cast<std::uintptr_t>(address), 16);
    return true;
}

bool WriteNil(std::string& out, char verb) {
    if (verb != 'v' && verb != 's') return false;
    out += "<nil>";
    return true;
}

void WriteMisfit(std::string& out, char verb, bool (*write)(std::string&, char, const void*), const void* value) {
    out += "%!";
    out.push_back(verb);
    out.push_back('(');
    // 'v' is the verb that all the Write functions accept, so the result needs no check. "%d"
    // given the text abc becomes "%!d(abc)".
    write(out, 'v', value);
    out.push_back(')');
}

std::string FormatArguments(std::string_view format, std::span<const Argument> arguments) {
    std::string out;
    // An estimate of 16 characters per argument that only saves reallocations; longer values still
    // fit.
    out.reserve(format.size() + 16 * arguments.size());
    std::size_t next = 0;
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') {
            out.push_back(format[i]);
            continue;
        }
        // Steps onto the verb, which is exactly one character; the check keeps a trailing '%' from
        // reading past the end.
        if (++i == format.size()) {
            out += "%!(NOVERB)";
            break;
        }
        const char verb = format[i];
        // Tested before the arguments are looked at, so "%%" uses none up.
        if (verb == '%') {
            out.push_back('%');
        } else if (next == arguments.size()) {
            out += "%!";
            out.push_back(verb);
            out += "(MISSING)";
        } else {
            const Argument& argument = arguments[next++];
            argument.write(out, verb, argument.value);
        }
    }
    // Leftovers are listed in their "%v" form: the format "a" with 1 and 2 gives "a%!(EXTRA 1,
    // 2)".
    if (next < arguments.size()) {
        out += "%!(EXTRA ";
        for (std::size_t i = next; i < arguments.size(); ++i) {
            if (i != next) out += ", ";
            arguments[i].write(out, 'v', arguments[i].value);
        }
        out.push_back(')');
    }
    return out;
}

}  // namespace vdm::plog::detail
