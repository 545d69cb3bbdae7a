#include "tools/crypto/secret_block.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "tests/support/isolated_key_setting.h"
#include "tools/crypto/crc32.h"

namespace {

using vdm::crypto::BuildSecretBlock;
using vdm::crypto::ReadSecretBlock;
using vdm::test::FromHex;
using vdm::test::ToHex;

const vdm::crypto::KeySetting kBlockSetting = vdm::test::TestKeySetting();  // filler f0 f1 ... ff

TEST(SecretBlock, LaysOutCrcLengthTextAndFillerByteForByte) {
    // CRC-32 cbf43926 and length 9, little-endian; "123456789"; one filler byte.
    EXPECT_EQ(ToHex(BuildSecretBlock("123456789", kBlockSetting.filler)), "2639f4cb0900313233343536373839f0");
    // Already a multiple of 16: no filler at all.
    EXPECT_EQ(ToHex(BuildSecretBlock("1234567890", kBlockSetting.filler)), "e5ae1d260a0031323334353637383930");
}

TEST(SecretBlock, PadsToWholeBlocksWithTheStartOfTheFillerTable) {
    const struct {
        std::size_t textBytes;
        std::size_t blockBytes;
    } cases[] = {{0, 16}, {1, 16}, {10, 16}, {11, 32}, {26, 32}, {27, 48}, {65514, 65520}, {65535, 65552}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.textBytes) + " bytes");
        const std::string text(c.textBytes, 'x');
        const std::vector<std::uint8_t> block = BuildSecretBlock(text, kBlockSetting.filler);
        ASSERT_EQ(block.size(), c.blockBytes);
        EXPECT_EQ(block[4] | (block[5] << 8), static_cast<int>(c.textBytes));
        const std::size_t fill = c.blockBytes - 6 - c.textBytes;
        EXPECT_TRUE(
            std::equal(block.end() - static_cast<std::ptrdiff_t>(fill), block.end(), kBlockSetting.filler.begin()));
        EXPECT_EQ(ReadSecretBlock(block), text);
    }
    EXPECT_THROW(BuildSecretBlock(std::string(65536, 'x'), kBlockSetting.filler), std::length_error);
}

TEST(SecretBlock, ReadsTheTextOfAnIntactBlockWhateverTheFiller) {
    std::vector<std::uint8_t> block = BuildSecretBlock("Grüße, 密码", kBlockSetting.filler);
    block.back() ^= 0xFF;
    EXPECT_EQ(ReadSecretBlock(block), "Grüße, 密码");
}

// A block whose length field does not fit, or whose CRC does not match, holds no secret: it is
// a value that was not encrypted with this key.
TEST(SecretBlock, FindsNoTextInABlockThatDoesNotHoldOne) {
    // Length 11 where only 10 bytes follow the header; the CRC covers those 10, so a reader that
    // cut the length down to the block would accept it.
    std::vector<std::uint8_t> tooLong = FromHex("00000000" "0b00" "31323334353637383930");
    const std::uint32_t crc = vdm::crypto::Crc32(std::span(tooLong).subspan(6));
    for (int i = 0; i < 4; ++i) tooLong[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(crc >> (8 * i));
    std::vector<std::uint8_t> maximal = tooLong;
    maximal[4] = maximal[5] = 0xFF;
    std::vector<std::uint8_t> wrongText = BuildSecretBlock("secret", kBlockSetting.filler);
    wrongText[6] ^= 0x01;
    std::vector<std::uint8_t> wrongCrc = BuildSecretBlock("secret", kBlockSetting.filler);
    wrongCrc[3] ^= 0x80;

    const struct {
        std::string name;
        std::vector<std::uint8_t> block;
    } cases[] = {
        {"empty", {}},
        {"shorter than the header", FromHex("0000000000")},
        {"length beyond the block, CRC matching", tooLong},
        {"length 65535", maximal},
        {"text changed", wrongText},
        {"CRC changed", wrongCrc},
    };
    for (const auto& c : cases) EXPECT_EQ(ReadSecretBlock(c.block), std::nullopt) << c.name;
}

}  // namespace
