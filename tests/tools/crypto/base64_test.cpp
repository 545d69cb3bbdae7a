/*
 * Checks Base64Encode against fixed vectors and Base64DecodeStrict in both directions: what the
 * encoder writes must decode to the same bytes, and other input must give an error. The two are
 * first compared with known texts, so a mistake they shared could not cancel out in the round trip
 * that follows. Refusals are checked for a common prefix and a reason that names the length, the
 * position or the stray bits.
 */
#include "tools/crypto/base64.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "tests/support/isolated_key_setting.h"

namespace {

using vdm::crypto::Base64DecodeStrict;
using vdm::crypto::Base64Encode;
using vdm::test::Bytes;

std::string AsText(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// RFC 4648's test vectors, and the last two letters of the alphabet.
TEST(Base64, EncodesAndDecodesTheStandardVectors) {
    const struct {
        std::string bytes;
        std::string text;
    } cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"\xfb\xff\xbf", "+/+/"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Base64Encode(Bytes(c.bytes)), c.text);
        const auto decoded = Base64DecodeStrict(c.text);
        ASSERT_TRUE(decoded.has_value()) << c.text << ": " << decoded.error();
        EXPECT_EQ(AsText(*decoded), c.bytes);
    }
}

TEST(Base64, RoundTripsEveryByteValueAtEveryPaddingLength) {
    // 258 bytes hold each byte value once, then 0 and 1 again, because iota's 8-bit counter wraps
    // after 255.
    std::vector<std::uint8_t> bytes(256 + 2);
    std::iota(bytes.begin(), bytes.end(), std::uint8_t{0});
    // Sizes 256, 257 and 258 leave 1, 2 and 0 bytes after the last group of three, which gives
    // two, one and no padding characters.
    for (std::size_t size = bytes.size() - 2; size <= bytes.size(); ++size) {
        const std::vector<std::uint8_t> part(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size));
        EXPECT_EQ(Base64DecodeStrict(Base64Encode(part)), part) << size << " bytes";
    }
}

// Anything Base64Encode cannot have written is refused, with a text saying what is wrong.
TEST(Base64, StrictDecodingRefusesEverythingElse) {
    // In "Zh==" the letter h is 33, binary 100001, and its low four bits belong to no byte; g,
    // 100000, leaves them zero. In "Zm9=" the 9 is 61, binary 111101, with its low two bits left
    // over.
    const struct {
        std::string text;
        std::string reason;
    } cases[] = {
        {"Zg=", "length 3 is not a multiple of 4"},
        {"Zg", "length 2 is not a multiple of 4"},
        {"Zm9vYg==X", "length 9 is not a multiple of 4"},
        {"Zm9v\nYmFy", "length 9"},
        {"Zm 9", "' ' at position 2 is not in the alphabet"},
        {"Zm9-", "'-' at position 3 is not in the alphabet"},
        {"Zm_v", "'_' at position 2 is not in the alphabet"},
        {"\xc3\xa4Zm", "byte 0xc3 at position 0 is not in the alphabet"},
        {std::string("Zm\0v", 4), "byte 0x00 at position 2"},
        {"Zg==Zg==", "padding '=' at position 2 before the end"},
        {"=Zm9", "padding '=' at position 0 before the end"},
        {"Z===", "padding '=' at position 1 before the end"},
        {"====", "padding '=' at position 0 before the end"},
        {"Zh==", "bits are set after the last byte"},
        {"Zm9=", "bits are set after the last byte"},
    };
    for (const auto& c : cases) {
        const auto decoded = Base64DecodeStrict(c.text);
        ASSERT_FALSE(decoded.has_value()) << c.text;
        EXPECT_EQ(decoded.error().rfind("invalid base64: ", 0), 0u) << decoded.error();
        EXPECT_NE(decoded.error().find(c.reason), std::string::npos) << c.text << ": " << decoded.error();
    }
}

}  // namespace
