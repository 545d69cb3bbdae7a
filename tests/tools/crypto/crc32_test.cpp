/*
 * Compares Crc32 with fixed results for empty, short and longer text and for raw bytes, where the
 * explicit length of 3 keeps the leading NUL in the input.
 */
#include "tools/crypto/crc32.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The common check values of the zip / IEEE 802.3 CRC-32.
TEST(Crc32, MatchesTheCommonCheckValues) {
    const struct {
        std::string text;
        std::uint32_t crc;
    } cases[] = {
        {"", 0x00000000u},
        {"a", 0xE8B7BE43u},
        {"123456789", 0xCBF43926u},
        {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
        {std::string("\x00\xff\x80", 3), 0x81DDA740u},
    };
    for (const auto& c : cases) EXPECT_EQ(vdm::crypto::Crc32(c.text), c.crc) << '"' << c.text << '"';
}

}  // namespace
