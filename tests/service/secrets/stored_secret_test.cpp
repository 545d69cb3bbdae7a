/*
 * Checks how a stored secret is turned back into text, or into a status that says why not. Each
 * test starts with a known key setting installed and the main log captured, then passes
 * DecryptStoredSecret either real output of Encrypt or a block built and altered by hand. The
 * expected results separate values that are no secret of this key, which log nothing, from a key
 * setting that cannot be read, which logs one error line. The last tests remove the setting and
 * depend on the privileges of the process, so they skip where those do not fit.
 */
#include "service/secrets/stored_secret.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/core/elevation.h"
#include "tests/service/secrets/secret_log_capture.h"
#include "tests/support/isolated_key_setting.h"
#include "tests/support/secret_probe_runner.h"
#include "tools/crypto/crc32.h"
#include "tools/crypto/secret_block.h"
#include "tools/crypto/secret_cipher.h"

namespace {

using vdm::log::Severity;
using vdm::service::DecryptStoredSecret;
using vdm::service::StoredSecret;
using vdm::test::LogLine;
using vdm::test::StoredTextOfBlock;

// Serves both as the installed setting and as the key for hand-built blocks, so a block is refused
// for its altered bytes and not for its key.
const vdm::crypto::KeySetting kSetting = vdm::test::TestKeySetting();

// u8string gives UTF-8 on every platform, but as char8_t, so the bytes are copied into a plain
// string.
std::string PathText(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return {text.begin(), text.end()};
}

// The block before encryption, so that a test can alter its bytes and then encrypt it with
// StoredTextOfBlock.
std::vector<std::uint8_t> Block(const std::string& text) { return vdm::crypto::BuildSecretBlock(text, kSetting.filler); }

class StoredSecretTest : public ::testing::Test {
protected:
    void SetUp() override { keys_.Install(kSetting); }
    vdm::test::IsolatedKeySetting keys_;
    vdm::test::CapturedMainLog log_;
};

// The lengths sit on the edges of the 16-byte cipher blocks. Six bytes precede the text, so 10
// characters fill one block and 11 need a second; 65514 + 6 = 65520 is the largest whole number of
// blocks below 65536.
TEST_F(StoredSecretTest, ReadsWhatTheManagerStored) {
    for (const std::string& text : {std::string(), std::string("a"), std::string("0123456789"), std::string("01234567890"),
                                    std::string("Grüße 密码 🔑"), std::string(65514, 'p')}) {
        const StoredSecret secret = DecryptStoredSecret(vdm::crypto::Encrypt(text).value());
        EXPECT_EQ(secret.status, vdm::service::kSecretDecrypted) << text.size() << " bytes";
        EXPECT_EQ(secret.text, text);
    }
    EXPECT_EQ(log_.Lines(), std::vector<LogLine>{});
}

// Values that are not this key's secrets are told apart by status, without a log line: they are
// expected (a password typed into the registry by hand, a value from another installation).
TEST_F(StoredSecretTest, GivesTheStatusOfValuesThatAreNotSecrets) {
    // 16 bytes give 24 base64 characters. Text after the padding is ignored, but a line break
    // after 8 characters leaves only 6 bytes, no whole block, hence -1.
    const std::string valid = vdm::crypto::Encrypt("0123456789").value();  // ends in "=="
    // Four bytes for the CRC, a length of 11 with its low byte first, then only 10 bytes of text.
    std::vector<std::uint8_t> tooLarge = vdm::test::FromHex("00000000" "0b00" "31323334353637383930");
    const std::uint32_t crc = vdm::crypto::Crc32(std::span(tooLarge).subspan(6));
    // Stores the CRC of the text low byte first. With it matching, only the length check can
    // refuse this block.
    for (int i = 0; i < 4; ++i) tooLarge[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(crc >> (8 * i));
    std::vector<std::uint8_t> wrongCrc = Block("secret");
    // Flips one bit inside the four CRC bytes and leaves length and text as they were.
    wrongCrc[2] ^= 0x01;

    const struct {
        std::string name;
        std::string stored;
        std::int32_t status;
        std::string text;
    } cases[] = {
        {"empty", "", 0, ""},
        {"characters after the padding", valid + "XYZ", 0, "0123456789"},
        {"a group after the padding", valid + "AAAA", 0, "0123456789"},
        {"plain text", "hunter2", -1, ""},
        {"broken by a line break", valid.substr(0, 8) + "\n" + valid.substr(8), -1, ""},
        {"20 bytes", vdm::test::Base64OfZeros(20), -1, ""},
        {"65535 bytes", vdm::test::Base64OfZeros(65535), -1, ""},
        {"65536 bytes", vdm::test::Base64OfZeros(65536), -2, ""},
        {"a 65515-byte text's block", StoredTextOfBlock(Block(std::string(65515, 'x')), kSetting), -2, ""},
        {"length field too large, CRC matching", StoredTextOfBlock(tooLarge, kSetting), -1, ""},
        {"CRC mismatch", StoredTextOfBlock(wrongCrc, kSetting), -1, ""},
        {"another key", StoredTextOfBlock(Block("secret"), vdm::test::OtherKeySetting()), -1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const StoredSecret secret = DecryptStoredSecret(c.stored);
        EXPECT_EQ(secret.status, c.status);
        EXPECT_EQ(secret.text, c.text);
    }
    // Checked once after the loop, so it covers every case.
    EXPECT_EQ(log_.Lines(), std::vector<LogLine>{});
}

TEST_F(StoredSecretTest, AnUnreadableSettingIsACryptographyFailureWithItsErrorLine) {
    // Encrypted while the setting is still intact, because Encrypt needs the key too.
    const std::string stored = vdm::crypto::Encrypt("secret").value();
    std::vector<std::uint8_t> damaged = vdm::crypto::EncodeKeySetting(kSetting);
    damaged.pop_back();
    keys_.InstallBytes(damaged);

    const StoredSecret secret = DecryptStoredSecret(stored);
    EXPECT_EQ(secret.status, vdm::service::kSecretCryptoFailed);
    EXPECT_EQ(secret.text, "");
    EXPECT_EQ(log_.Lines(), (std::vector<LogLine>{{Severity::error, "Cannot decrypt: the secret key setting cannot be read (" +
                                                                        PathText(keys_.File()) + "): the file is damaged"}}));
    EXPECT_EQ(keys_.Bytes(), damaged) << "a damaged setting must never be replaced";

    // Values decided before the key is needed do not touch it.
    EXPECT_EQ(DecryptStoredSecret("").status, 0);
    // Seven characters decode to 5 bytes, not a whole block, so the answer is known without the
    // key and no second error line appears.
    EXPECT_EQ(DecryptStoredSecret("hunter2").status, -1);
    EXPECT_EQ(log_.Lines().size(), 1u);
}

TEST_F(StoredSecretTest, TheServiceCreatesAMissingSetting) {
    if (!vdm::platform::IsElevated()) GTEST_SKIP() << "needs an administrator's process";
    keys_.Remove();
    // The key is passed in here, so the stored text can be made although the setting file is gone.
    const StoredSecret secret = DecryptStoredSecret(StoredTextOfBlock(Block("secret"), kSetting));
    EXPECT_EQ(secret.status, vdm::service::kSecretNotEncrypted) << "a new setting has a new key";
    EXPECT_TRUE(vdm::crypto::DecodeKeySetting(keys_.Bytes().value()).has_value());
    EXPECT_EQ(log_.Lines(), std::vector<LogLine>{});
}

TEST_F(StoredSecretTest, AnUnprivilegedServiceCannotDecrypt) {
    if (const std::string reason = vdm::test::UnprivilegedProbeSkipReason(); !reason.empty()) GTEST_SKIP() << reason;
    // Encrypted by the test's own process; the probe then tries to read the same text without
    // privileges.
    const std::string stored = vdm::crypto::Encrypt("secret").value();
    const std::string errorStart = "ERROR Cannot decrypt: the secret key setting cannot be read (" + PathText(keys_.File()) + "): ";

    const auto unreadable = vdm::test::RunSecretProbeUnprivileged({"stored", stored});
    EXPECT_EQ(unreadable.out, errorStart + "access denied (error 13)\nstatus -4\ntext \n");

    keys_.Remove();
    const auto missing = vdm::test::RunSecretProbeUnprivileged({"stored", stored});
    EXPECT_EQ(missing.out, errorStart + "not found, and only an administrator's process may create it\nstatus -4\ntext \n");
    // The refused attempt must not leave a setting file behind.
    EXPECT_EQ(keys_.Bytes(), std::nullopt);
}

}  // namespace
