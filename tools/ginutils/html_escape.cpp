/*
 * Turns values into text for HTML content, script, style and URL places, with separate functions
 * for each. ScriptValue walks lists and records recursively and hands their strings and field
 * names to ScriptString, which decodes UTF-8 with Utf8Length and writes the characters that matter
 * to HTML or JavaScript through AppendUnicodeEscape. StyleValue and FilterUrl edit nothing inside
 * a value: they pass it whole or put kUnsafeValue in its place. No state is kept between calls.
 */
#include "tools/ginutils/html_escape.h"

#include <array>
#include <cstdint>
#include <string>

namespace vdm::ginutils {
namespace {

// Writes exactly four hex digits, highest first, so `code` must be at most 0xFFFF: 0x2028 gives
// the digits 2, 0, 2, 8.
void AppendUnicodeEscape(std::string& out, std::uint32_t code) {
    static constexpr std::array<char, 16> kHex = {'0', '1', '2', '3', '4', '5', '6', '7',
                                                  '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(code >> shift) & 0xFu];
}

// The length of the valid UTF-8 sequence at `text[at]`, 0 when it is not one.
std::size_t Utf8Length(std::string_view text, std::size_t at, std::uint32_t& code) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    // `at` must lie inside `text`: the lead byte is read before the length check further down.
    const std::uint8_t lead = byte(at);
    std::size_t length = 0;
    if (lead < 0x80) {
        code = lead;
        return 1;
    }
    if ((lead & 0xE0u) == 0xC0u) {
        length = 2;
        code = lead & 0x1Fu;
    } else if ((lead & 0xF0u) == 0xE0u) {
        length = 3;
        code = lead & 0x0Fu;
    } else if ((lead & 0xF8u) == 0xF0u) {
        length = 4;
        code = lead & 0x07u;
    } else {
        return 0;
    }
    if (at + length > text.size()) return 0;
    // Six bits are added per continuation byte: E2 80 A8 goes 0x2, 0x80, 0x2028. When 0 is
    // returned, `code` may hold a partial result and must be ignored.
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0u) != 0x80u) return 0;
        code = (code << 6) | (byte(at + i) & 0x3Fu);
    }
    // Indexed by length. A code below the smallest for its length is an overlong form and refused:
    // C0 AF would decode to 0x2F, under the 0x80 that two bytes need.
    static constexpr std::array<std::uint32_t, 5> kSmallest = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kSmallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return length;
}

}  // namespace

std::string EscapeHtml(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // Input is taken as plain text, so a reference already in it is escaped again: "&amp;" becomes
    // "&amp;amp;".
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&#34;"; break;
        case '\'': out += "&#39;"; break;
        case '\0': out += "\xEF\xBF\xBD"; break;
        default: out += c;
        }
    }
    return out;
}

std::string ScriptString(std::string_view text) {
    std::string out = "\"";
    for (std::size_t at = 0; at < text.size();) {
        std::uint32_t code = 0;
        const std::size_t length = Utf8Length(text, at, code);
        if (length == 0) {
            out += "\\ufffd";
            // Stepping one byte, not a whole sequence, keeps what follows a broken lead: E2 28
            // gives U+FFFD and then "(".
            ++at;
            continue;
        }
        if (code == '"') {
            out += "\\\"";
        } else if (code == '\\') {
            out += "\\\\";
        } else if (code == '\n') {
            out += "\\n";
        } else if (code < 0x20 || code == '<' || code == '>' || code == '&' || code == '\'' || code == 0x2028 ||
                   code == 0x2029) {
            AppendUnicodeEscape(out, code);
        } else {
            out.append(text.substr(at, length));
        }
        at += length;
    }
    out += '"';
    return out;
}

std::string ScriptValue(const TemplateValue& value) {
    if (const std::string* text = value.Text()) return ScriptString(*text);
    if (const TrustedHtml* html = value.Trusted()) return ScriptString(html->html);
    if (const std::int64_t* number = value.Number()) return std::to_string(*number);
    if (const bool* flag = value.Flag()) return *flag ? "true" : "false";
    if (const TemplateValue::List* list = value.Elements()) {
        std::string out = "[";
        for (const TemplateValue& element : *list) {
            // An element is at least one character long, so a size above 1 means that something
            // already follows the bracket.
            if (out.size() > 1) out += ',';
            out += ScriptValue(element);
        }
        return out + "]";
    }
    if (const TemplateValue::Record* record = value.Fields()) {
        std::string out = "{";
        for (const auto& [name, field] : *record) {
            if (out.size() > 1) out += ',';
            out += ScriptString(name) + ":" + ScriptValue(field);
        }
        return out + "}";
    }
    return "null";
}

std::string StyleValue(std::string_view text) {
    for (const char c : text) {
        const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' ||
                          c == '#' || c == '.' || c == ',' || c == '%' || c == '-' || c == '_';
        if (!safe) return std::string(kUnsafeValue);
    }
    return std::string(text);
}

std::string FilterUrl(std::string_view url) {
    const std::size_t colon = url.find(':');
    const std::size_t end = url.find_first_of("/?#");
    // A colon after "/", "?" or "#" belongs to a path, query or fragment: in "a/b:c" the slash at
    // 1 comes before the colon at 3, so the URL is relative.
    if (colon == std::string_view::npos || (end != std::string_view::npos && end < colon)) return std::string(url);
    std::string scheme;
    for (const char c : url.substr(0, colon)) scheme += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (scheme == "http" || scheme == "https" || scheme == "mailto") return std::string(url);
    return "#" + std::string(kUnsafeValue);
}

}  // namespace vdm::ginutils
