#include "platform/crypto/aes_cbc.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "tests/support/isolated_key_setting.h"

namespace {

using vdm::platform::AesCbc;
using vdm::platform::AesDirection;
using vdm::platform::AesStep;
using vdm::test::FromHex;
using vdm::test::ToHex;

// The published known-answer vectors for CBC-AES256 (NIST SP 800-38A, F.2.5 and F.2.6).
const std::string kKey = "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4";
const std::string kIv = "000102030405060708090a0b0c0d0e0f";
const std::array<std::string, 4> kPlain = {"6bc1bee22e409f96e93d7e117393172a", "ae2d8a571e03ac9c9eb76fac45af8e51",
                                           "30c81c46a35ce411e5fbc1191a0a52ef", "f69f2445df4f9b17ad2b417be66c3710"};
const std::array<std::string, 4> kCipher = {"f58c4c04d6e5f1ba779eabfb5f7bfbd6", "9cfc4e967edb808d679f777bc6702c7d",
                                            "39f23369a9d9bacfa530e26304231461", "b2eb05e2c39be9fcda6c19078c6a9d1b"};

std::string Blocks(const std::array<std::string, 4>& blocks, std::size_t count) {
    std::string hex;
    for (std::size_t i = 0; i < count; ++i) hex += blocks[i];
    return hex;
}

std::expected<std::vector<std::uint8_t>, vdm::platform::AesFailure> Cipher(AesDirection direction, const std::string& inputHex) {
    const std::vector<std::uint8_t> key = FromHex(kKey);
    const std::vector<std::uint8_t> iv = FromHex(kIv);
    const std::vector<std::uint8_t> input = FromHex(inputHex);
    return AesCbc(direction, std::span<const std::uint8_t, 32>(key.data(), 32), std::span<const std::uint8_t, 16>(iv.data(), 16),
                  input);
}

// Each prefix of the message: one block shows the key and vector are used, more show the chaining.
TEST(AesCbc, MatchesThePublishedVectorsInBothDirections) {
    for (std::size_t blocks = 1; blocks <= 4; ++blocks) {
        SCOPED_TRACE(std::to_string(blocks) + " blocks");
        const auto encrypted = Cipher(AesDirection::encrypt, Blocks(kPlain, blocks));
        ASSERT_TRUE(encrypted.has_value());
        EXPECT_EQ(ToHex(*encrypted), Blocks(kCipher, blocks));
        const auto decrypted = Cipher(AesDirection::decrypt, Blocks(kCipher, blocks));
        ASSERT_TRUE(decrypted.has_value());
        EXPECT_EQ(ToHex(*decrypted), Blocks(kPlain, blocks));
    }
}

// No padding: a partial block is refused by the measuring call, on both targets alike, with the
// system's code, so that the log line names that step.
TEST(AesCbc, RefusesPartialBlocksAtTheMeasuringStep) {
    struct Case {
        AesDirection direction;
        std::string input;
    };
    const Case cases[] = {
        {AesDirection::decrypt, Blocks(kCipher, 1) + "00"},
        {AesDirection::encrypt, "00112233445566778899"},
    };
    for (const Case& c : cases) {
        const auto result = Cipher(c.direction, c.input);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().step, AesStep::measure);
        EXPECT_NE(result.error().code, 0u);
    }
}

}  // namespace
