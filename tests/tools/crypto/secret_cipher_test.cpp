/*
 * Tests Encrypt and Decrypt from end to end: a text becomes a block of CRC, length, text and
 * filler, is encrypted with AES-CBC and is stored as base64. The fixture installs a fixed key
 * setting before each test, so the expected stored texts can be built independently from known
 * blocks. The tests then remove, damage or restore that setting and look at the error and at the
 * file's bytes. Some need an administrator's process, others start a probe without such rights,
 * and those that cannot run in the current environment are skipped.
 */
#include "tools/crypto/secret_cipher.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/crypto/aes_cbc.h"
#include "platform/core/elevation.h"
#include "platform/registry/registry.h"
#include "tests/support/isolated_key_setting.h"
#include "tests/support/secret_probe_runner.h"
#include "tools/crypto/base64.h"
#include "tools/crypto/crc32.h"
#include "tools/crypto/secret_block.h"

namespace {

using vdm::crypto::Decrypt;
using vdm::crypto::Encrypt;
using vdm::crypto::Error;
using vdm::test::FromHex;
using vdm::test::StoredTextOfBlock;

const vdm::crypto::KeySetting kSetting = vdm::test::TestKeySetting();

bool StartsWith(const std::string& text, const std::string& start) { return text.rfind(start, 0) == 0; }
bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The plain block inside a stored text, decrypted with the test setting.
std::vector<std::uint8_t> PlainBlockOf(const std::string& stored) {
    // The value() calls throw on an error, which GoogleTest reports as a failure of the calling
    // test. The block comes back whole, with header and filler, so it can be compared with
    // BuildSecretBlock.
    const auto encrypted = vdm::crypto::Base64DecodeStrict(stored);
    const auto plain = vdm::platform::AesCbc(vdm::platform::AesDirection::decrypt, kSetting.key, kSetting.iv, encrypted.value());
    return plain.value();
}

// A block claiming 11 text bytes with only 10 behind the header, and the CRC of those 10.
std::vector<std::uint8_t> BlockWithTooLargeLength() {
    // Bytes 4 and 5 hold the length, 0b00, which is 11 in little-endian order.
    std::vector<std::uint8_t> block = FromHex("00000000" "0b00" "31323334353637383930");
    const std::uint32_t crc = vdm::crypto::Crc32(std::span(block).subspan(6));
    // The CRC goes into bytes 0 to 3, low byte first. With a matching CRC, the length field is the
    // one thing left to refuse.
    for (int i = 0; i < 4; ++i) block[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(crc >> (8 * i));
    return block;
}

class SecretCipherTest : public ::testing::Test {
protected:
    void SetUp() override { keys_.Install(kSetting); }
    vdm::test::IsolatedKeySetting keys_;
};

TEST_F(SecretCipherTest, RoundTripsEveryReadableLength) {
    // The stored length follows from 6 header bytes, padding to 16 and base64. 10 bytes make 16
    // and 24 characters; 11 make 17, padded to 32 and 44 characters; 65514 make exactly 65520,
    // which is 87360 characters. The UTF-8 text counts as 19 bytes, not as its number of letters.
    const struct {
        std::string name;
        std::string text;
        std::size_t storedChars;
    } cases[] = {
        {"empty", "", 0},
        {"one byte", "a", 24},
        {"10 bytes: one block, no filler", "0123456789", 24},
        {"11 bytes: 15 filler bytes", "01234567890", 44},
        {"multi-byte UTF-8", "Grüße 密码 🔑", 44},
        {"65514 bytes: the longest", std::string(65514, 'p'), 87360},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto stored = Encrypt(c.text);
        ASSERT_TRUE(stored.has_value()) << stored.error().text;
        EXPECT_EQ(stored->size(), c.storedChars);
        // An empty text is stored as an empty text, so there is no block to decrypt.
        if (!c.text.empty()) {
            EXPECT_EQ(PlainBlockOf(*stored), vdm::crypto::BuildSecretBlock(c.text, kSetting.filler));
        }
        const auto decrypted = Decrypt(*stored);
        ASSERT_TRUE(decrypted.has_value()) << decrypted.error().text;
        EXPECT_EQ(*decrypted, c.text);
    }
    // 16 bytes are five groups of three and one byte over, which takes two padding characters.
    // Other tests rely on this when they append text after the padding.
    EXPECT_TRUE(Encrypt("0123456789")->ends_with("=="));
}

TEST_F(SecretCipherTest, StoresTheEncryptedBlockInBase64) {
    // The block is written out in hex instead of built with BuildSecretBlock, so a change in the
    // layout is noticed here even if writer and reader change together.
    EXPECT_EQ(Encrypt("123456789"), StoredTextOfBlock(FromHex("2639f4cb0900313233343536373839f0"), kSetting));
}

// 65515 bytes and more would make a block neither side reads back: refused instead of lost.
TEST_F(SecretCipherTest, RefusesTextsTooLongToReadBack) {
    // 65515 is the first length refused: with the header it makes 65521 bytes, padded to 65536, a
    // size that Decrypt rejects as too long.
    for (const std::size_t size : {65515u, 65533u, 65534u, 100000u}) {
        const auto stored = Encrypt(std::string(size, 'x'));
        ASSERT_FALSE(stored.has_value()) << size;
        EXPECT_EQ(stored.error().kind, Error::Kind::tooLong);
        EXPECT_EQ(stored.error().text, "string is too long to encrypt/decrypt");
    }
}

TEST_F(SecretCipherTest, RefusesWhatItDidNotEncryptWithThisKey) {
    const std::string valid = Encrypt("0123456789").value();  // ends in "=="
    std::vector<std::uint8_t> wrongCrc = vdm::crypto::BuildSecretBlock("secret", kSetting.filler);
    // One bit of the stored CRC changes while length and text stay right, so the CRC comparison
    // has to catch it.
    wrongCrc[0] ^= 0x01;
    const std::string notEncrypted(vdm::crypto::kNotEncryptedText);
    const std::string tooLong(vdm::crypto::kTooLongText);

    // 20 and 65535 bytes are no multiple of 16 and so cannot be AES-CBC blocks. From 65536 bytes
    // on the size decides, whatever is inside: zeros and a well-formed block of a 65515-byte text
    // get the same answer. A block under another key decrypts to noise, which the length and CRC
    // checks turn away.
    const struct {
        std::string name;
        std::string stored;
        Error::Kind kind;
        std::string text;  // the whole text, or the start of a base64 error
    } cases[] = {
        {"characters after the padding", valid + "XYZ", Error::Kind::notBase64, "invalid base64: "},
        {"a group after the padding", valid + "AAAA", Error::Kind::notBase64, "invalid base64: "},
        {"plain text", "hunter2", Error::Kind::notBase64, "invalid base64: "},
        {"20 bytes", vdm::test::Base64OfZeros(20), Error::Kind::notEncrypted, notEncrypted},
        {"65535 bytes", vdm::test::Base64OfZeros(65535), Error::Kind::notEncrypted, notEncrypted},
        {"65536 bytes", vdm::test::Base64OfZeros(65536), Error::Kind::tooLong, tooLong},
        {"a 65515-byte text's block", StoredTextOfBlock(vdm::crypto::BuildSecretBlock(std::string(65515, 'x'), kSetting.filler), kSetting),
         Error::Kind::tooLong, tooLong},
        {"length field too large", StoredTextOfBlock(BlockWithTooLargeLength(), kSetting), Error::Kind::notEncrypted, notEncrypted},
        {"CRC mismatch", StoredTextOfBlock(wrongCrc, kSetting), Error::Kind::notEncrypted, notEncrypted},
        {"another key", StoredTextOfBlock(vdm::crypto::BuildSecretBlock("secret", kSetting.filler), vdm::test::OtherKeySetting()),
         Error::Kind::notEncrypted, notEncrypted},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto decrypted = Decrypt(c.stored);
        ASSERT_FALSE(decrypted.has_value());
        EXPECT_EQ(decrypted.error().kind, c.kind);
        EXPECT_TRUE(StartsWith(decrypted.error().text, c.text)) << decrypted.error().text;
        // A base64 error goes on with details of the input, so its start is enough; the other
        // texts are fixed and must match in full.
        if (c.kind != Error::Kind::notBase64) {
            EXPECT_EQ(decrypted.error().text, c.text);
        }
    }
}

TEST_F(SecretCipherTest, EmptyValuesNeedNoKeySetting) {
    keys_.Remove();
    EXPECT_EQ(Encrypt(""), "");
    EXPECT_EQ(Decrypt(""), "");
    // Empty values must not bring a setting into being either, even in a process that would be
    // allowed to create one.
    EXPECT_EQ(keys_.Bytes(), std::nullopt);
}

TEST_F(SecretCipherTest, AnAdministratorsProcessCreatesAMissingSetting) {
    if (!vdm::platform::IsElevated()) GTEST_SKIP() << "needs an administrator's process";
    keys_.Remove();
    const auto stored = Encrypt("secret");
    ASSERT_TRUE(stored.has_value()) << stored.error().text;
    // Reading the file directly shows that the new key was stored and not just held in memory for
    // this process.
    const auto created = vdm::crypto::DecodeKeySetting(keys_.Bytes().value());
    ASSERT_TRUE(created.has_value());
    // The removed key must not come back, so the ciphertext decrypted below was made with the new
    // one.
    EXPECT_NE(created->key, kSetting.key);
    EXPECT_EQ(Decrypt(*stored), "secret");
}

// The manager that finds the setting gone while a device's password is stored encrypted with it
// makes no new one: every such password would fail its check for good.
TEST_F(SecretCipherTest, ALostSettingIsNotReplacedWhileEncryptedPasswordsAreStored) {
    if (!vdm::platform::IsElevated()) GTEST_SKIP() << "needs an administrator's process";
    constexpr std::string_view kProduct = "SOFTWARE\\TOLVIX\\QUORVANE.CL.drv";
    const vdm::platform::RegistryKey machine = vdm::platform::RegistryKey::Root(vdm::platform::RegistryHive::localMachine);
    // The destructor also runs when an ASSERT leaves the test early. It uses the reference to
    // machine, which is declared before it and therefore destroyed after it.
    struct RemoveProductKey {  // under wine the registry outlives the test
        const vdm::platform::RegistryKey& machine;
        ~RemoveProductKey() { machine.DeleteTree(kProduct).ignore(); }
    } removeProductKey{machine};

    // This has to come before the setting is removed, because the password must be a real
    // ciphertext under the old key for the restore at the end to prove anything.
    const std::string stored = Encrypt("secret").value();
    vdm::platform::RegistryKey device;
    ASSERT_EQ(
        machine.Create(std::string(kProduct) + "\\instances\\ROOT#MEDIA#0000", vdm::platform::kKeyAllAccess, device),
        vdm::platform::kErrorSuccess);
    ASSERT_EQ(device.SetValue("AdminPassword", vdm::platform::kRegSz, vdm::platform::TextValueData(stored)),
              vdm::platform::kErrorSuccess);
    keys_.Remove();

    // Both calls are made before the loop looks at the first result. Encrypt must fail as well as
    // Decrypt, since it is the one that would otherwise generate a new key.
    for (const auto& result : {Encrypt("new secret"), Decrypt(stored)}) {
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().kind, Error::Kind::cryptography);
        EXPECT_TRUE(Contains(result.error().text, "restore the file from its backup")) << result.error().text;
    }
    EXPECT_EQ(keys_.Bytes(), std::nullopt);

    // Put back from its backup, the setting reads the password again.
    keys_.Install(kSetting);
    EXPECT_EQ(Decrypt(stored), "secret");
}

TEST_F(SecretCipherTest, ADamagedSettingFailsBothWaysAndIsKept) {
    // Encrypted while the setting is intact, so the later failure of Decrypt comes from the
    // setting and not from the text.
    const std::string stored = Encrypt("secret").value();
    std::vector<std::uint8_t> damaged = vdm::crypto::EncodeKeySetting(kSetting);
    // Byte 20 lies within the key, so the file keeps its size and header but no longer matches its
    // CRC.
    damaged[20] ^= 0x10;
    keys_.InstallBytes(damaged);

    for (const auto& result : {Encrypt("secret"), Decrypt(stored)}) {
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().kind, Error::Kind::cryptography);
        EXPECT_TRUE(StartsWith(result.error().text, "cryptography failed: the secret key setting cannot be read ("))
            << result.error().text;
        EXPECT_TRUE(Contains(result.error().text, "the file is damaged")) << result.error().text;
    }
    EXPECT_EQ(keys_.Bytes(), damaged);
}

TEST_F(SecretCipherTest, AnUnprivilegedProcessCannotEncryptOrDecrypt) {
    if (const std::string reason = vdm::test::UnprivilegedProbeSkipReason(); !reason.empty()) GTEST_SKIP() << reason;
    // The test's own process can read the setting, so the probe receives a valid text and can fail
    // on its rights alone.
    const std::string stored = Encrypt("secret").value();
    for (const auto& arguments : {std::vector<std::string>{"encrypt", "secret"}, std::vector<std::string>{"decrypt", stored}}) {
        const auto result = vdm::test::RunSecretProbeUnprivileged(arguments);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_TRUE(StartsWith(result.out, "error cryptography failed: the secret key setting cannot be read (")) << result.out;
        EXPECT_TRUE(Contains(result.out, "access denied")) << result.out;
    }
    // With the file gone, the reason changes from access denied to not found, and the probe must
    // not create it.
    keys_.Remove();
    const auto result = vdm::test::RunSecretProbeUnprivileged({"encrypt", "secret"});
    EXPECT_TRUE(Contains(result.out, "not found, and only an administrator's process may create it")) << result.out;
    EXPECT_EQ(keys_.Bytes(), std::nullopt);
}

// Nothing but the read-only setting is shared between calls.
TEST_F(SecretCipherTest, CallsOnManyThreadsDoNotDisturbEachOther) {
    std::vector<std::thread> threads;
    // One counter for each thread needs no lock, and the checks wait until the threads are joined.
    std::vector<int> failures(4, 0);
    for (std::size_t t = 0; t < failures.size(); ++t) {
        // The index is captured by value because the loop goes on changing it while the thread
        // runs.
        threads.emplace_back([t, &failures] {
            for (int i = 0; i < 50; ++i) {
                // The text differs for each thread and round, so a result that leaked in from
                // another call would not match.
                const std::string text = "thread " + std::to_string(t) + " secret " + std::to_string(i);
                const auto stored = Encrypt(text);
                // The order matters: a failed Encrypt counts at once and is not dereferenced. A
                // Decrypt that returns an error also differs from the text and counts.
                if (!stored || Decrypt(*stored) != text) ++failures[t];
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(failures, std::vector<int>(4, 0));
}

}  // namespace
