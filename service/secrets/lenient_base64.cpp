/*
 * Turns base64 text into bytes by shifting 6 bits per character into an accumulator and taking a
 * byte out whenever 8 or more bits are held.
 */
#include "service/secrets/lenient_base64.h"

namespace vdm::service {

namespace {

int ValueOf(char c) noexcept {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

std::vector<std::uint8_t> DecodeBase64Leniently(std::string_view text) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(text.size() / 4 * 3 + 2);
    std::uint32_t accumulator = 0;
    int bits = 0;
    for (const char c : text) {
        const int value = ValueOf(c);
        if (value < 0) break;
        accumulator = (accumulator << 6) | static_cast<std::uint32_t>(value);
        bits += 6;
        // For "TWE=", T and W give 12 bits: 77 comes out and 4 bits stay. E makes that 10: 97
        // comes out, and "=" ends the loop.
        if (bits >= 8) {
            bits -= 8;
            bytes.push_back(static_cast<std::uint8_t>(accumulator >> bits));  // the oldest 8 bits
            accumulator &= (1u << bits) - 1;
        }
    }
    return bytes;
}

}  // namespace vdm::service
