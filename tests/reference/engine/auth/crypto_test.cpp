// The account store's own SHA-256, HMAC-SHA256 and PBKDF2 against published vectors (FIPS 180,
// RFC 4231, RFC 7914's PBKDF2-HMAC-SHA256 set), its base64 and its constant-time comparison.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "reference/engine/auth/base64.h"
#include "reference/engine/auth/pbkdf2.h"
#include "reference/engine/auth/sha256.h"

namespace vdm::refengine {
namespace {

// Compares the store's digest, MAC, key derivation and base64 results with fixed texts, each test
// walking a table or loop of inputs. Text goes in through BytesOf as a view, or through Bytes as
// an owned copy where a row has to keep it, and binary results come back through Hex so that a
// failure prints readable digits. A hash object takes its input by any number of Update calls and
// gives the digest by Finish at the end, while Sha256::Of does both in one call. The tests share
// no state and can run in any order.
std::string Hex(std::span<const std::uint8_t> bytes) {
    constexpr const char* kDigits = "0123456789abcdef";
    std::string text;
    for (const std::uint8_t byte : bytes) {
        // High half first, as the expected texts are written: 0xe3 becomes "e3". The digits are
        // lower case because the results are compared as plain text.
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0xF];
    }
    return text;
}

// The parentheses matter: with braces the two values would be taken as a list of elements, not as
// a count and a fill byte.
std::vector<std::uint8_t> Repeated(std::uint8_t byte, std::size_t count) { return std::vector<std::uint8_t>(count, byte); }

std::vector<std::uint8_t> Bytes(std::string_view text) {
    const auto bytes = BytesOf(text);
    return {bytes.begin(), bytes.end()};
}

// Padding adds one 0x80 byte and an eight-byte length. 55 bytes make 55 + 1 + 8 = 64, exactly one
// block, while 56 need a second one. The same edge comes a block later: 119 + 9 = 128 still fits
// two blocks, 120 needs a third.
TEST(Sha256Test, PublishedDigestsAndPaddingBoundaries) {
    struct Case {
        std::string message;
        std::string digest;
    };
    const std::vector<Case> cases{
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopq"
         "rstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        // Around the block end, where the length no longer fits after the 0x80 byte.
        {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
        {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
        {std::string(57, 'a'), "f13b2d724659eb3bf47f2dd6af1accc87b81f09f59f2b75e5c0bed6589dfe8c6"},
        {std::string(63, 'a'), "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34"},
        {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
        {std::string(65, 'a'), "635361c48bb9eab14198e76ea8ab7f1a41685d6ad62aa9146d301d4f17eb0ae0"},
        {std::string(119, 'a'), "31eba51c313a5c08226adf18d4a359cfdfd8d2e816b13f4af952f7ea6584dcfb"},
        {std::string(120, 'a'), "2f3d335432c70b580af0e8e1b3674a7c020d683aa5f73aaaedfdc55af904c21c"},
    };
    for (const Case& c : cases) {
        // The length tells the rows of repeated "a" apart, since they differ in nothing else.
        EXPECT_EQ(Hex(Sha256::Of(BytesOf(c.message))), c.digest) << c.message.size() << " bytes";
    }
}

TEST(Sha256Test, MillionAsInUnevenPiecesGiveThePublishedDigest) {
    const std::string million(1'000'000, 'a');
    EXPECT_EQ(Hex(Sha256::Of(BytesOf(million))), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
    // Pieces that straddle block boundaries in every way.
    Sha256 pieces;
    std::size_t done = 0;
    // Sizes run 1, 2, ... 150 and start at 1 again, 11325 bytes a round. The larger ones exceed
    // two blocks, so a single Update can complete a partial block, take a whole one and leave a
    // rest.
    for (std::size_t size = 1; done < million.size(); size = size % 150 + 1) {
        // After 88 rounds 3400 bytes are left; the sizes 1 to 81 take 3321 of them, so the final
        // piece is cut from 82 to 79.
        const std::size_t count = std::min(size, million.size() - done);
        pieces.Update(BytesOf(std::string_view(million).substr(done, count)));
        done += count;
    }
    EXPECT_EQ(Hex(pieces.Finish()), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(Sha256Test, EverySplitOfAMessageGivesTheSameDigest) {
    std::string message;
    for (int i = 0; i < 200; ++i) {
        // Since 7 is odd, the 200 values stay distinct after wrapping at 256 (i = 37 gives 262,
        // stored as 6). A byte lost, doubled or swapped therefore changes the message.
        message += static_cast<char>(i * 7 + 3);
    }
    const Sha256::Digest whole = Sha256::Of(BytesOf(message));
    // Both ends are included: split 0 makes the first piece empty, split 200 the last one, where
    // substr at the very end is still allowed.
    for (std::size_t split = 0; split <= message.size(); ++split) {
        Sha256 hash;
        hash.Update(BytesOf(std::string_view(message).substr(0, split)));
        // An empty update must leave the hash as it is, however full its current block happens to
        // be.
        hash.Update({});
        hash.Update(BytesOf(std::string_view(message).substr(split)));
        EXPECT_EQ(hash.Finish(), whole) << "split at " << split;
    }
}

TEST(HmacSha256Test, Rfc4231Cases) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> key;
        std::vector<std::uint8_t> data;
        std::string mac;  // case 5 is published truncated to 128 bits
    };
    std::vector<std::uint8_t> countingKey;
    // Gives the 25 key bytes 0x01 to 0x19.
    for (std::uint8_t i = 1; i <= 25; ++i) {
        countingKey.push_back(i);
    }
    const std::vector<Case> cases{
        {"1", Repeated(0x0b, 20), Bytes("Hi There"), "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"2", Bytes("Jefe"), Bytes("what do ya want for nothing?"),
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {"3", Repeated(0xaa, 20), Repeated(0xdd, 50), "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        {"4", countingKey, Repeated(0xcd, 50), "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
        {"5", Repeated(0x0c, 20), Bytes("Test With Truncation"), "a3b6167473100ee06e0c796c2955552b"},
        {"6 (key longer than a block)", Repeated(0xaa, 131),
         Bytes("Test Using Larger Than Block-Size Key - Hash Key First"),
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {"7 (key and data longer than a block)", Repeated(0xaa, 131),
         Bytes("This is a test using a larger than block-size key and a larger than block-size data. The key needs "
               "to be hashed before being used by the HMAC algorithm."),
         "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
    };
    for (const Case& c : cases) {
        // The computed text is cut to the length of the expected one: 32 digits for case 5, all 64
        // for the others.
        EXPECT_EQ(Hex(HmacSha256(c.key, c.data)).substr(0, c.mac.size()), c.mac) << "case " << c.name;
    }
}

TEST(Pbkdf2Test, PublishedVectors) {
    struct Case {
        std::string password;
        std::string salt;
        std::uint32_t iterations;
        std::size_t length;
        std::string derived;
    };
    using namespace std::string_literals;
    // The s suffix keeps a literal's full length; without it std::string would stop at the first
    // zero and "pass\0word" would become "pass". The 40-byte row is 32 + 8, the 80-byte row 32 +
    // 32 + 16, and the latter begins with the same 32 bytes as the first row, because a longer
    // output only appends blocks.
    const std::vector<Case> cases{
        {"password", "salt", 1, 32, "1205e6fc161dddfb14f8287977a37bcd63783cab6d92f937beb974ae29ac28af"},
        {"password", "salt", 2, 32, "ae47278a53b4057655595c429dcdabb20d3bd8ece4dcaa1d80193424c1e15c69"},
        {"password", "salt", 4096, 32, "c5e99f135ad1f1ab1a7a8b1647f2e6c444cbc2788dc83cdd2b05aa5405d79f43"},
        // Two blocks of output, the second cut short.
        {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096, 40,
         "348c89dbcbd32b2f32d814b8116e84cf2b17347ebc1800181c4e2a1fb8dd53e1c635518c7dac47e9"},
        // Zero bytes inside password and salt are data, not ends.
        {"pass\0word"s, "sa\0lt"s, 4096, 16, "89b69d0516f829893c696226650a8687"},
        // Three blocks: each block index counts.
        {"password", "salt", 1, 80,
         "1205e6fc161dddfb14f8287977a37bcd63783cab6d92f937beb974ae29ac28af4dbf3a2f3dad3377264bb7b8e8330d4efc745141861"
         "7dabef683735361cdc18c22cd7fe60fa40e91c65849e1f60c0d8b"},
    };
    for (const Case& c : cases) {
        // The size of this buffer is the only place where the wanted output length is passed on.
        std::vector<std::uint8_t> derived(c.length);
        Pbkdf2HmacSha256(BytesOf(c.password), BytesOf(c.salt), c.iterations, derived);
        EXPECT_EQ(Hex(derived), c.derived) << c.password.size() << "-byte password, " << c.iterations << " iterations";
    }
}

TEST(Base64Test, RoundTripsAndRefusesAnythingButItsOwnForm) {
    struct Case {
        std::vector<std::uint8_t> bytes;
        std::string text;
    };
    // One, two and three bytes cover each padding length. 0xfb 0xff 0xbf splits into the six-bit
    // values 62, 63, 62, 63, the two symbols of the alphabet that are neither letters nor digits.
    const std::vector<Case> encoded{
        {{}, ""},
        {Bytes("f"), "Zg=="},
        {Bytes("fo"), "Zm8="},
        {Bytes("foo"), "Zm9v"},
        {Bytes("foob"), "Zm9vYg=="},
        {{0xfb, 0xff, 0xbf}, "+/+/"},
        {{0x00, 0x10, 0x83, 0x10, 0x51, 0x87}, "ABCDEFGH"},
    };
    for (const Case& c : encoded) {
        EXPECT_EQ(EncodeBase64(c.bytes), c.text);
        EXPECT_EQ(DecodeBase64(c.text), c.bytes) << c.text;
    }
    // Besides wrong lengths, misplaced padding and foreign characters, two texts carry stray bits:
    // in "Zh==" the h is 33 where g is 32, and its low four bits belong to no byte; in "Zm9=" the
    // same holds for the low two bits of 9. Accepting them would give one value several spellings.
    for (const char* bad : {"Zg", "Zg=", "Zg=a", "Z===", "Zh==", "Zm9=", "Zg==Zg==", "Zm 9v", "Zm9v\n", "Zm-v",
                                  "=Zm9"}) {
        // Refusal is nullopt and not an empty vector, which is the proper answer for the empty
        // text.
        EXPECT_EQ(DecodeBase64(bad), std::nullopt) << bad;
    }
}

TEST(ConstantTimeEqualTest, ComparesWholeContents) {
    const std::vector<std::uint8_t> hash = Repeated(0x5a, 32);
    std::vector<std::uint8_t> lastDiffers = hash;
    // A single bit in the last byte, then one in the first, so a comparison that skips either end
    // or ignores a bit shows up.
    lastDiffers.back() ^= 1;
    std::vector<std::uint8_t> firstDiffers = hash;
    firstDiffers.front() ^= 0x80;
    EXPECT_TRUE(ConstantTimeEqual(hash, Repeated(0x5a, 32)));
    EXPECT_FALSE(ConstantTimeEqual(hash, lastDiffers));
    EXPECT_FALSE(ConstantTimeEqual(hash, firstDiffers));
    // All 31 bytes match the start of the hash; the length alone must make them unequal.
    EXPECT_FALSE(ConstantTimeEqual(hash, Repeated(0x5a, 31)));
    EXPECT_TRUE(ConstantTimeEqual({}, {}));
}

}  // namespace
}  // namespace vdm::refengine
