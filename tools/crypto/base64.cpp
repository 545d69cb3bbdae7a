/*
 * Converts bytes to base64 text and back. Encoding takes three bytes at a time as a 24-bit group
 * and pads the last group with '='. Decoding looks characters up in a table derived from the same
 * alphabet, and returns an error text for input the encoder could not have produced.
 */
#include "tools/crypto/base64.h"

#include <array>

namespace vdm::crypto {

namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::int8_t kNotInAlphabet = -1;

// Inverts the alphabet at compile time. With 256 entries every byte value is a valid index, and
// those outside the alphabet give kNotInAlphabet.
constexpr std::array<std::int8_t, 256> MakeValues() {
    std::array<std::int8_t, 256> values{};
    values.fill(kNotInAlphabet);
    for (std::size_t i = 0; i < kAlphabet.size(); ++i)
        values[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
    return values;
}

constexpr std::array<std::int8_t, 256> kValues = MakeValues();

// Keeps error texts printable: 'x' is shown quoted, a line feed as "byte 0x0a".
std::string CharName(char c) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F) return std::string("'") + c + "'";
    constexpr std::string_view digits = "0123456789abcdef";
    return std::string("byte 0x") + digits[byte >> 4] + digits[byte & 0xF];
}

std::unexpected<std::string> Invalid(std::string_view reason) {
    return std::unexpected("invalid base64: " + std::string(reason));
}

}  // namespace

std::string Base64Encode(std::span<const std::uint8_t> bytes) {
    std::string text;
    // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
    text.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // "Man" becomes 0x4D616E, whose 6-bit parts 19, 22, 5 and 46 give "TWFu".
        const std::uint32_t group = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        text += kAlphabet[(group >> 18) & 63];
        text += kAlphabet[(group >> 12) & 63];
        text += kAlphabet[(group >> 6) & 63];
        text += kAlphabet[group & 63];
    }
    // One or two bytes are left over, and the missing ones count as zero bits. "M" gives 0x4D0000,
    // so parts 19 and 16, and the text "TQ==".
    if (const std::size_t rest = bytes.size() - i; rest > 0) {
        const std::uint32_t group = (std::uint32_t{bytes[i]} << 16) | (rest == 2 ? std::uint32_t{bytes[i + 1]} << 8 : 0);
        text += kAlphabet[(group >> 18) & 63];
        text += kAlphabet[(group >> 12) & 63];
        text += rest == 2 ? kAlphabet[(group >> 6) & 63] : '=';
        text += '=';
    }
    return text;
}

std::expected<std::vector<std::uint8_t>, std::string> Base64DecodeStrict(std::string_view text) {
    if (text.size() % 4 != 0) return Invalid("the length " + std::to_string(text.size()) + " is not a multiple of 4");

    // Padding may only end the last group: "xx==" or "xxx=".
    std::size_t padding = 0;
    // A text that is not empty has at least four characters here, so size() - 2 is in range.
    if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
    const std::size_t dataChars = text.size() - padding;

    std::vector<std::uint8_t> bytes;
    bytes.reserve(text.size() / 4 * 3);
    std::uint32_t accumulator = 0;
    int bits = 0;
    for (std::size_t i = 0; i < dataChars; ++i) {
        // The cast matters where char is signed: a byte from 0x80 up would otherwise be a negative
        // index.
        const std::int8_t value = kValues[static_cast<unsigned char>(text[i])];
        if (value == kNotInAlphabet) {
            // In "x===" two characters count as padding, so the '=' at position 1 is reported
            // here.
            if (text[i] == '=') return Invalid("padding '=' at position " + std::to_string(i) + " before the end");
            return Invalid(CharName(text[i]) + " at position " + std::to_string(i) + " is not in the alphabet");
        }
        accumulator = (accumulator << 6) | static_cast<std::uint32_t>(value);
        bits += 6;
        // At most 6 bits are waiting before a character adds 6, so one byte at a time is enough.
        // Over a full group `bits` goes 6, 4, 2, 0.
        if (bits >= 8) {
            bits -= 8;
            bytes.push_back(static_cast<std::uint8_t>(accumulator >> bits));
            accumulator &= (1u << bits) - 1;
        }
    }
    // What the last character carries beyond the last byte must be zero, or two texts would
    // decode to the same bytes.
    if (accumulator != 0) return Invalid("bits are set after the last byte");
    return bytes;
}

}  // namespace vdm::crypto
