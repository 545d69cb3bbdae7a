// The secret value types: what the registry holds, what the pages see and what they send back.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <type_traits>

#include "tests/platform/registry/registry_fixture.h"
#include "tests/support/isolated_key_setting.h"
#include "tests/support/registry_bytes.h"
#include "tools/crypto/hidden_secret_placeholder.h"
#include "tools/crypto/password_encrypted.h"
#include "tools/crypto/secret_cipher.h"
#include "tools/crypto/web_password_encrypted_hidden.h"
#include "tools/winregistry/winregistry.h"

namespace secret_test {

using vdm::crypto::PasswordEncrypted;
using vdm::crypto::WebPasswordEncryptedHidden;

// A registry record and its web form, as the device and parameters records will have them.
struct Account {
    std::string Name;
    PasswordEncrypted AdminPassword;
};
// The tag argument picks the field list of a type without needing an object of it. Because Account
// is its template argument, argument-dependent lookup finds the overload in Account's own
// namespace.
constexpr auto RegistryFields(std::type_identity<Account>) {
    using vdm::winregistry::Field;
    return std::tuple(Field("Name", &Account::Name), Field("AdminPassword", &Account::AdminPassword));
}

struct WebAccount {
    std::string Name;
    WebPasswordEncryptedHidden AdminPassword;
};
constexpr auto RegistryFields(std::type_identity<WebAccount>) {
    using vdm::winregistry::Field;
    // The value names are the same as in Account's list, so a WebAccount can load what an Account
    // has saved.
    return std::tuple(Field("Name", &WebAccount::Name), Field("AdminPassword", &WebAccount::AdminPassword));
}

}  // namespace secret_test

namespace {

using secret_test::Account;
using secret_test::WebAccount;
using vdm::crypto::ApplySecretFromPage;
using vdm::crypto::kHiddenSecretPlaceholder;
using vdm::crypto::PasswordEncrypted;
using vdm::crypto::WebPasswordEncryptedHidden;
using namespace vdm::platform;
using namespace vdm::test;

// A std::string copy, so that the tests can join it with quotes to build JSON.
const std::string kPlaceholder(kHiddenSecretPlaceholder);

// The placeholder with its last byte changed: "④password hidden⑤".
const std::string kAlmostPlaceholder = "\xE2\x91\xA3password hidden\xE2\x91\xA4";

class SecretValueTypesTest : public RegistryTest {
protected:
    void SetUp() override {
        RegistryTest::SetUp();
        // The key setting lives in an optional so that it is built after the registry fixture is
        // set up and removed before that is torn down. As a plain member it would exist before
        // SetUp and outlast TearDown.
        keys_.emplace();
        keys_->Install(TestKeySetting());
    }
    void TearDown() override {
        keys_.reset();
        RegistryTest::TearDown();
    }

    static std::string Decrypted(const std::string& stored) {
        const auto plain = vdm::crypto::Decrypt(stored);
        EXPECT_TRUE(plain.has_value()) << plain.error().text;
        // A failed decryption is recorded above and then yields an empty text, so the caller can
        // go on comparing.
        return plain.value_or("");
    }

private:
    std::optional<IsolatedKeySetting> keys_;
};

TEST_F(SecretValueTypesTest, ThePlaceholderIsTwentyOneBytes) {
    // The circled digit takes 3 bytes in UTF-8 and stands at both ends, with the 15 bytes of
    // "password hidden" between: 3 + 15 + 3 = 21.
    EXPECT_EQ(kHiddenSecretPlaceholder.size(), 21U);
    EXPECT_EQ(kHiddenSecretPlaceholder, "\u2463password hidden\u2463");
}

TEST_F(SecretValueTypesTest, PagesSeeOnlyWhetherASecretIsSet) {
    const std::string encrypted = vdm::crypto::Encrypt("s3cret").value();
    // Any stored text that is not empty looks the same to the page, whether it is a ciphertext,
    // plain text or the placeholder itself, so the page learns nothing about its kind or length.
    const struct {
        std::string name;
        std::string stored;
        std::string text;
        std::string json;
    } cases[] = {
        {"encrypted", encrypted, kPlaceholder, "\"" + kPlaceholder + "\""},
        {"plain text from an old registry", "plain", kPlaceholder, "\"" + kPlaceholder + "\""},
        {"the placeholder itself", kPlaceholder, kPlaceholder, "\"" + kPlaceholder + "\""},
        {"not set", "", "", "\"\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const WebPasswordEncryptedHidden web{PasswordEncrypted(c.stored)};
        EXPECT_EQ(web.MarshalText(), c.text);
        EXPECT_EQ(web.MarshalJson(), c.json);
        EXPECT_EQ(web.Stored(), c.stored);  // the conversion keeps the stored text
        EXPECT_EQ(PasswordEncrypted(web).Stored(), c.stored);
    }
}

TEST_F(SecretValueTypesTest, ATextFromAPageIsEncryptedAndThePlaceholderKept) {
    const struct {
        std::string name;
        std::string sent;
        bool placeholder;
        std::string secret;  // what the stored text decrypts to
    } cases[] = {
        {"the placeholder", kPlaceholder, true, ""},
        {"one byte off the placeholder", kAlmostPlaceholder, false, kAlmostPlaceholder},
        {"a new secret", "n3w ß3cret", false, "n3w ß3cret"},
        {"empty: cleared", "", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool json : {false, true}) {
            SCOPED_TRACE(json ? "as JSON" : "as text");
            // Starting from an earlier value shows that each input really replaces it, the empty
            // one included.
            WebPasswordEncryptedHidden web(std::string("previous"));
            // The quotes are simply put around the text, which works because none of the cases
            // contains a character that JSON must escape.
            const auto result = json ? web.UnmarshalJson("\"" + c.sent + "\"") : web.UnmarshalText(c.sent);
            ASSERT_TRUE(result.has_value()) << result.error().text;
            EXPECT_EQ(web.IsPlaceholder(), c.placeholder);
            if (c.placeholder) {
                // The placeholder is kept as it is and not encrypted, so that it can still be
                // recognised when the value is applied to a record.
                EXPECT_EQ(web.Stored(), kPlaceholder);
            } else {
                // An empty text is stored empty, so comparing it with what was sent would fail;
                // "x" takes its place in that case, and the next check covers the clearing.
                EXPECT_NE(web.Stored(), c.sent.empty() ? "x" : c.sent);  // never the plain text
                EXPECT_EQ(Decrypted(web.Stored()), c.secret);
            }
        }
    }
    // JSON escapes of the placeholder are the placeholder.
    WebPasswordEncryptedHidden web;
    // In a raw string the compiler leaves the backslash sequences alone, so it is the JSON parser
    // that has to turn them into the circled digits.
    ASSERT_TRUE(web.UnmarshalJson(R"("\u2463password hidden\u2463")").has_value());
    EXPECT_TRUE(web.IsPlaceholder());
}

TEST_F(SecretValueTypesTest, AFailedConversionLeavesTheValueUnchanged) {
    // 70000 bytes are over the limit of 65514 and fail in Encrypt, the other cases fail before
    // that. JSON null is refused like a number and does not count as clearing the secret.
    const struct {
        std::string name;
        bool json;
        std::string sent;
        std::string error;
    } cases[] = {
        {"too long to encrypt", false, std::string(70000, 'x'), "string is too long to encrypt/decrypt"},
        {"not JSON", true, "\"unterminated", "secret is not a JSON string"},
        {"a JSON number", true, "42", "secret is not a JSON string"},
        {"JSON null", true, "null", "secret is not a JSON string"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WebPasswordEncryptedHidden web(std::string("kept"));
        const auto result = c.json ? web.UnmarshalJson(c.sent) : web.UnmarshalText(c.sent);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().text, c.error);
        // The old value must survive in full, so nothing may be assigned until the whole
        // conversion has succeeded.
        EXPECT_EQ(web.Stored(), "kept");
    }
}

TEST_F(SecretValueTypesTest, DecryptGivesThePlainSecretOrTheStoredTextItself) {
    EXPECT_EQ(PasswordEncrypted(vdm::crypto::Encrypt("s3cret").value()).Decrypt(), "s3cret");
    // The space is not in the base64 alphabet, so decryption fails and the stored text itself is
    // returned. This keeps passwords usable that were stored as plain text.
    EXPECT_EQ(PasswordEncrypted("plain password").Decrypt(), "plain password");
    EXPECT_EQ(PasswordEncrypted("").Decrypt(), "");
}

TEST_F(SecretValueTypesTest, TheRegistryHoldsTheStoredTextUnchanged) {
    Account account;
    account.Name = "Studio A";
    account.AdminPassword = PasswordEncrypted(vdm::crypto::Encrypt("s3cret").value());
    ASSERT_TRUE(vdm::winregistry::Save(Key(), "", account).has_value());
    std::uint32_t type = 0;
    SystemError status;
    // Reads the raw registry bytes past the record code, so a conversion that Save and Load both
    // applied could not hide here.
    EXPECT_EQ(QueryAll(Key(), "AdminPassword", type, status), Utf16Bytes(account.AdminPassword.Stored()));
    EXPECT_EQ(type, kRegSz);

    // The web form loads the same stored text; its secret never reaches the page.
    WebAccount web;
    // The same registry values are loaded into the other record type: the stored text arrives
    // whole, but what it shows to the page is the placeholder.
    ASSERT_TRUE(vdm::winregistry::Load(Key(), "", web).has_value());
    EXPECT_EQ(web.AdminPassword.Stored(), account.AdminPassword.Stored());
    EXPECT_EQ(web.AdminPassword.MarshalText(), kPlaceholder);
}

TEST_F(SecretValueTypesTest, ASecretRoundTripsThroughThePages) {
    Account stored;
    stored.AdminPassword = PasswordEncrypted(vdm::crypto::Encrypt("original").value());
    ASSERT_TRUE(vdm::winregistry::Save(Key(), "", stored).has_value());
    // Kept for comparison, since the text must stay the same when the placeholder comes back and
    // change when a new secret does.
    const std::string original = stored.AdminPassword.Stored();

    const struct {
        std::string name;
        std::string typed;  // what the page sends back
        std::string secret;
    } cases[] = {
        {"untouched: the placeholder keeps the stored secret", kPlaceholder, "original"},
        {"a new secret replaces it", "replacement", "replacement"},
        {"emptied: cleared", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Account account;
        // Each round goes the way of a page request: load the record, convert the page's answer,
        // apply it and save. "replacement" is encrypted by UnmarshalJson, so ApplySecretFromPage
        // handles a stored text and not the typed one.
        ASSERT_TRUE(vdm::winregistry::Load(Key(), "", account).has_value());
        WebPasswordEncryptedHidden fromPage;
        ASSERT_TRUE(fromPage.UnmarshalJson("\"" + c.typed + "\"").has_value());
        ApplySecretFromPage(account.AdminPassword, fromPage);
        ASSERT_TRUE(vdm::winregistry::Save(Key(), "", account).has_value());

        Account reloaded;
        // A new record read from the registry shows what was saved, not what the record in memory
        // held.
        ASSERT_TRUE(vdm::winregistry::Load(Key(), "", reloaded).has_value());
        if (c.typed == kPlaceholder) {
            EXPECT_EQ(reloaded.AdminPassword.Stored(), original);  // byte for byte
        } else if (!c.secret.empty()) {
            EXPECT_NE(reloaded.AdminPassword.Stored(), original);
            // The Decrypt check below cannot notice a secret stored as plain text, because Decrypt
            // returns such a text unchanged; this comparison does.
            EXPECT_NE(reloaded.AdminPassword.Stored(), c.secret);  // stored encrypted
        }
        EXPECT_EQ(reloaded.AdminPassword.Decrypt(), c.secret);

        // Back to the stored original for the next case.
        ASSERT_TRUE(vdm::winregistry::Save(Key(), "", stored).has_value());
    }
}

}  // namespace
