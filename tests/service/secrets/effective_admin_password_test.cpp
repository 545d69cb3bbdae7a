#include "service/secrets/effective_admin_password.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/service/secrets/secret_log_capture.h"
#include "tests/support/isolated_key_setting.h"
#include "tools/crypto/secret_block.h"
#include "tools/crypto/secret_cipher.h"

namespace {

using vdm::log::Severity;
using vdm::service::EffectiveAdminPassword;
using vdm::test::LogLine;

const LogLine kNotEncrypted = {Severity::verb5, "\"Password\" decrypt failed, return error -1"};
const LogLine kTooLong = {Severity::verb5, "\"Password\" decrypt failed, return error -2"};
const LogLine kCryptoFailed = {Severity::verb5, "\"Password\" decrypt failed, return error -4"};
const LogLine kFailed = {Severity::error, "Failed to decrypt password"};
const std::string kNotThisKeyTail =
    " stored \"AdminPassword\" was not made with this installation's key setting (or is damaged); the engine's "
    "administrator account is left as it was";
const LogLine kDeviceNotThisKey = {Severity::error, "The device's" + kNotThisKeyTail};
const LogLine kGlobalNotThisKey = {Severity::error, "The global" + kNotThisKeyTail};

// A stored text with its first character changed: still base64 of whole blocks, but its check fails.
std::string Damaged(std::string stored) {
    stored[0] = stored[0] == 'Q' ? 'R' : 'Q';
    return stored;
}

// `text` stored as the manager of an installation with another key setting stores it.
std::string OfAnotherKey(const std::string& text) {
    const vdm::crypto::KeySetting other = vdm::test::OtherKeySetting();
    return vdm::test::StoredTextOfBlock(vdm::crypto::BuildSecretBlock(text, other.filler), other);
}

class EffectiveAdminPasswordTest : public ::testing::Test {
protected:
    void SetUp() override {
        keys_.Install(vdm::test::TestKeySetting());
        device_ = vdm::crypto::Encrypt("device secret").value();
        global_ = vdm::crypto::Encrypt("global secret").value();
    }
    vdm::test::IsolatedKeySetting keys_;
    std::string device_;
    std::string global_;
    const std::string tooLong_ = vdm::test::Base64OfZeros(65536);
};

TEST_F(EffectiveAdminPasswordTest, TakesTheDeviceValueElseTheGlobalOne) {
    const struct {
        std::string name;
        std::string device;
        std::string global;
        std::optional<std::string> password;  // nothing: the account stays as it is
        std::vector<LogLine> lines;
    } cases[] = {
        {"both set", device_, global_, "device secret", {}},
        {"device only", device_, "", "device secret", {}},
        {"global only", "", global_, "global secret", {}},
        {"neither", "", "", "", {}},
        // Plain text typed into the registry still wins over the global value: no password.
        {"device value not encrypted", "hunter2", global_, "", {kNotEncrypted}},
        {"global value not encrypted", "", "hunter2", "", {kNotEncrypted}},
        // Base64 by chance, but not of whole cipher blocks: still plain text.
        {"device value of base64 text", "hunter22", global_, "", {kNotEncrypted}},
        // Encrypted with another key (a lost and regenerated setting): never "no password".
        {"device value of another key", OfAnotherKey("table 1"), global_, std::nullopt,
         {kNotEncrypted, kDeviceNotThisKey}},
        {"global value of another key", "", OfAnotherKey("table 2"), std::nullopt, {kNotEncrypted, kGlobalNotThisKey}},
        {"device value damaged", Damaged(device_), "", std::nullopt,
         {kNotEncrypted, kDeviceNotThisKey}},
        {"device value too long", tooLong_, global_, std::nullopt, {kTooLong, kFailed}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const vdm::test::CapturedMainLog log;
        EXPECT_EQ(EffectiveAdminPassword(c.device, c.global), c.password);
        EXPECT_EQ(log.Lines(), c.lines);
    }
}

TEST_F(EffectiveAdminPasswordTest, ACryptographyFailureLogsTheCauseThenBothLines) {
    keys_.InstallBytes(std::vector<std::uint8_t>(10, 0));
    {
        const vdm::test::CapturedMainLog log;
        EXPECT_EQ(EffectiveAdminPassword(device_, ""), std::nullopt);
        const std::vector<LogLine> lines = log.Lines();
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_EQ(lines[0].first, Severity::error);
        EXPECT_EQ(lines[0].second.rfind("Cannot decrypt: the secret key setting cannot be read (", 0), 0u) << lines[0].second;
        EXPECT_EQ(lines[1], kCryptoFailed);
        EXPECT_EQ(lines[2], kFailed);
    }
    // Both values empty: nothing is decrypted, so the broken setting goes unnoticed.
    const vdm::test::CapturedMainLog log;
    EXPECT_EQ(EffectiveAdminPassword("", ""), "");
    EXPECT_EQ(log.Lines(), std::vector<LogLine>{});
}

// The VERB5 line only appears when the threshold lets it through; the ERROR line always does.
TEST_F(EffectiveAdminPasswordTest, HonoursTheLogThreshold) {
    const vdm::test::CapturedMainLog log(Severity::info);
    EXPECT_EQ(EffectiveAdminPassword("hunter2", ""), "");
    EXPECT_EQ(EffectiveAdminPassword(tooLong_, ""), std::nullopt);
    EXPECT_EQ(EffectiveAdminPassword(OfAnotherKey("threshold"), ""), std::nullopt);
    EXPECT_EQ(log.Lines(), (std::vector<LogLine>{kFailed, kDeviceNotThisKey}));
}

// Every pass of an instance asks again: a value of another key is reported once, whichever side
// it comes from, and each further such value once too.
TEST_F(EffectiveAdminPasswordTest, ReportsEachValueOfAnotherKeyOnce) {
    const std::string first = OfAnotherKey("once 1");
    const std::string second = OfAnotherKey("once 2");
    const vdm::test::CapturedMainLog log(Severity::info);
    for (int pass = 0; pass < 3; ++pass) {
        EXPECT_EQ(EffectiveAdminPassword(first, ""), std::nullopt);
        EXPECT_EQ(EffectiveAdminPassword("", first), std::nullopt);
    }
    EXPECT_EQ(EffectiveAdminPassword("", second), std::nullopt);
    EXPECT_EQ(EffectiveAdminPassword("", second), std::nullopt);
    EXPECT_EQ(log.Lines(), (std::vector<LogLine>{kDeviceNotThisKey, kGlobalNotThisKey}));
}

}  // namespace
