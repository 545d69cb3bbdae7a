#include "service/secrets/effective_admin_password.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/service/secrets/secret_log_capture.h"
#include "tests/support/isolated_key_setting.h"
#include "tools/crypto/secret_cipher.h"

namespace {

using vdm::log::Severity;
using vdm::service::EffectiveAdminPassword;
using vdm::test::LogLine;

const LogLine kNotEncrypted = {Severity::verb5, "\"Password\" decrypt failed, return error -1"};
const LogLine kTooLong = {Severity::verb5, "\"Password\" decrypt failed, return error -2"};
const LogLine kCryptoFailed = {Severity::verb5, "\"Password\" decrypt failed, return error -4"};
const LogLine kFailed = {Severity::error, "Failed to decrypt password"};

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
        std::string password;
        std::vector<LogLine> lines;
    } cases[] = {
        {"both set", device_, global_, "device secret", {}},
        {"device only", device_, "", "device secret", {}},
        {"global only", "", global_, "global secret", {}},
        {"neither", "", "", "", {}},
        // A device value that is not encrypted still wins over the global one: no password.
        {"device value not encrypted", "hunter2", global_, "", {kNotEncrypted}},
        {"global value not encrypted", "", "hunter2", "", {kNotEncrypted}},
        {"device value too long", tooLong_, global_, "", {kTooLong, kFailed}},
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
        EXPECT_EQ(EffectiveAdminPassword(device_, ""), "");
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
    EXPECT_EQ(EffectiveAdminPassword(tooLong_, ""), "");
    EXPECT_EQ(log.Lines(), std::vector<LogLine>{kFailed});
}

}  // namespace
