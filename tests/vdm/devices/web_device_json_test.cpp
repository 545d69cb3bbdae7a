// The pages' JSON form of a device: ports decoded strictly, secrets hidden on the way out and
// encrypted on the way in.
#include "vdm/devices/web_device_json.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>

#include "tests/support/isolated_key_setting.h"
#include "tools/crypto/hidden_secret_placeholder.h"
#include "tools/crypto/secret_cipher.h"

namespace vdm::devices {
namespace {

// The same table drives both outcomes: an accepted row must decode to its number, a refused one
// must fail with the message about whole numbers. The last accepted value, 65535, and the first
// refused one, 65536, sit on either side of the limit.
TEST(WebDeviceJson, HttpPortIsAWholeNumberWithinTheTcpRange) {
    struct Case {
        const char* port;
        bool accepted;
        // Compared only when the row is accepted, so the zeros in the refused rows are never read.
        std::uint32_t value;
    };
    const Case cases[] = {
        {"0", true, 0},
        {"42000", true, 42000},
        {"65535", true, 65535},
        {"65536", false, 0},           // would wrap to port 0
        {"108000", false, 0},          // would wrap to port 42464
        {"4294967296", false, 0},      // would wrap to 0 as 32 bits
        {"18446744073709551616", false, 0},
        {"-1", false, 0},              // would wrap to 4294967295
        {"-23536", false, 0},
        {"8080.5", false, 0},
        {"8080.0", false, 0},
        {"8.08e3", false, 0},
        {"\"8080\"", false, 0},
        {"null", false, 0},
        {"true", false, 0},
        {"[8080]", false, 0},
    };
    for (const Case& one : cases) {
        // The port text is pasted in without quotes, so each row reaches the decoder as its own
        // JSON type: 8080.5 as a fraction, "8080" with its own quotes as a string, [8080] as an
        // array.
        const std::string json = std::string(R"({"UUID":"ROOT#MEDIA#0000","Name":"A","HttpPort":)") + one.port + "}";
        const auto decoded = WebDeviceFromJson(json);
        EXPECT_EQ(decoded.has_value(), one.accepted) << one.port;
        if (decoded) {
            EXPECT_EQ(decoded->HttpPort, one.value);
        } else {
            // The compared prefix stops after "not ", which leaves the description of the refused
            // value open.
            EXPECT_TRUE(decoded.error().text.starts_with("json: HttpPort must be a whole number from 0 to 65535, not "))
                << decoded.error().text;
        }
    }
}

TEST(WebDeviceJson, TextsMustBeStringsAndTheDeviceAnObject) {
    // Three kinds of bad input: a known key with the wrong type, valid JSON that is not an object,
    // and text that ends too early.
    for (const char* json : {R"({"Name":5})", R"({"UUID":null})", R"({"Groups":["a"]})", "[]", "\"device\"", "{",
                             R"({"AdminPassword":12})"}) {
        EXPECT_FALSE(WebDeviceFromJson(json)) << json;
    }
    // Missing keys stay empty; unknown ones are ignored.
    const auto decoded = WebDeviceFromJson(R"({"Name":"Only","Extra":1})");
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->Name, "Only");
    EXPECT_EQ(decoded->HttpPort, 0u);
    EXPECT_TRUE(decoded->AdminPassword.Empty());
}

TEST(WebDeviceJson, SecretsAreHiddenOutAndEncryptedIn) {
    test::IsolatedKeySetting keySetting;
    keySetting.Install(test::TestKeySetting());

    WebDevice device;
    device.UUID = "ROOT#MEDIA#0001";
    device.Name = "Studio";
    // The key setting must be installed before this line, because Encrypt's result is dereferenced
    // without a check.
    device.AdminPassword = crypto::WebPasswordEncryptedHidden(*crypto::Encrypt("secret"));
    device.Groups = "Air";
    device.HttpPort = 42001;
    const nlohmann::json sent = nlohmann::json::parse(WebDeviceToJson(device));
    EXPECT_EQ(sent["AdminPassword"], std::string(crypto::kHiddenSecretPlaceholder));
    EXPECT_EQ(sent["HttpPort"], 42001);
    EXPECT_EQ(sent["Name"], "Studio");
    // A device without a password is sent with an empty text, not the placeholder, so a page can
    // tell "none" from "hidden".
    device.AdminPassword = {};
    EXPECT_EQ(nlohmann::json::parse(WebDevicesToJson({device}))[0]["AdminPassword"], "");

    // The placeholder comes back as it is; a typed secret arrives encrypted.
    const auto kept = WebDeviceFromJson(sent.dump());
    // The JSON in `sent` was made before the password was cleared above, so it still carries the
    // placeholder.
    ASSERT_TRUE(kept);
    EXPECT_TRUE(kept->AdminPassword.IsPlaceholder());
    const auto typed = WebDeviceFromJson(R"({"AdminPassword":"new one"})");
    ASSERT_TRUE(typed);
    EXPECT_NE(typed->AdminPassword.Stored(), "new one");
    // A failed decryption becomes "" here and so fails the comparison.
    EXPECT_EQ(crypto::Decrypt(typed->AdminPassword.Stored()).value_or(""), "new one");
}

}  // namespace
}  // namespace vdm::devices
