/*
 * Turns bytes into padded base64 text and back, three bytes to four characters through a 24-bit
 * group. Encoding indexes kAlphabet; decoding uses kValues, the reverse table built from it at
 * compile time, and rejects text the encoder would not write.
 */
#include "reference/engine/auth/base64.h"

#include <algorithm>
#include <array>

namespace vdm::refengine {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr int kNotInAlphabet = -1;

constexpr std::array<int, 256> MakeValues() {
    std::array<int, 256> values{};
    // Filled first because 0 is a real value, that of "A".
    values.fill(kNotInAlphabet);
    for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
        values[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int>(i);
    }
    return values;
}

constexpr std::array<int, 256> kValues = MakeValues();

}  // namespace

std::string EncodeBase64(std::span<const std::uint8_t> bytes) {
    std::string text;
    // Rounds up to whole groups: 16 bytes give 18 / 3 * 4 = 24 characters.
    text.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t count = std::min<std::size_t>(3, bytes.size() - i);
        std::uint32_t group = std::uint32_t{bytes[i]} << 16;
        if (count > 1) group |= std::uint32_t{bytes[i + 1]} << 8;
        if (count > 2) group |= bytes[i + 2];
        text += kAlphabet[(group >> 18) & 63];
        text += kAlphabet[(group >> 12) & 63];
        text += count > 1 ? kAlphabet[(group >> 6) & 63] : '=';
        text += count > 2 ? kAlphabet[group & 63] : '=';
    }
    return text;
}

// An empty text is valid and gives zero bytes, not nullopt.
std::optional<std::vector<std::uint8_t>> DecodeBase64(std::string_view text) {
    if (text.size() % 4 != 0) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> bytes;
    bytes.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        // Padding counts only in the last group. "TQ==" has padding 2 and group 0x4D0000, which
        // gives the single byte 0x4D; "TR==" gives 0x4D1000 and is refused for its spare bits.
        const std::size_t padding = last ? (text[i + 3] == '=' ? (text[i + 2] == '=' ? 2u : 1u) : 0u) : 0u;
        std::uint32_t group = 0;
        for (std::size_t j = 0; j < 4; ++j) {
            // The cast keeps characters above 127 from becoming negative indexes where char is
            // signed.
            const int value = j < 4 - padding ? kValues[static_cast<unsigned char>(text[i + j])] : 0;
            if (value == kNotInAlphabet) {
                return std::nullopt;  // also a "=" anywhere but at the end
            }
            group = (group << 6) | static_cast<std::uint32_t>(value);
        }
        // Bits below the last whole byte must be zero, or two texts would decode the same.
        if ((padding == 1 && (group & 0xFF) != 0) || (padding == 2 && (group & 0xFFFF) != 0)) {
            return std::nullopt;
        }
        bytes.push_back(static_cast<std::uint8_t>(group >> 16));
        if (padding < 2) bytes.push_back(static_cast<std::uint8_t>(group >> 8));
        if (padding < 1) bytes.push_back(static_cast<std::uint8_t>(group));
    }
    return bytes;
}

}  // namespace vdm::refengine
