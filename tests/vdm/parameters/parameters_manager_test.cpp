// The managers' records and their keys: what a first start creates, loads and saves, the reload
// rules (missing values, wrong types, stored passwords that are no secrets) and the pages' secret.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "tests/support/isolated_key_setting.h"
#include "tests/vdm/parameters/parameters_fixture.h"
#include "tools/crypto/hidden_secret_placeholder.h"
#include "tools/crypto/secret_cipher.h"
#include "vdm/parameters/json_record.h"
#include "vdm/parameters/parameters_manager.h"
#include "vdm/parameters/user_parameters_manager.h"

namespace vdm::test {
namespace {

using namespace parameters;
using platform::RegistryHive;

// Held as a std::string so that the expected JSON and the request bodies below can be joined with
// it by +.
const std::string kPlaceholder(crypto::kHiddenSecretPlaceholder);

// A failed encryption is recorded as a test failure, and the caller goes on with empty text. The
// message after << is evaluated only when the expectation fails, so error() is not touched on a
// good result.
std::string Encrypted(std::string_view text) {
    auto stored = crypto::Encrypt(text);
    EXPECT_TRUE(stored) << stored.error().text;
    return stored.value_or("");
}

// Takes the stored text out of the wrapper and decrypts it. Text that cannot be decrypted fails
// the test and gives an empty string.
std::string Decrypted(const crypto::PasswordEncrypted& stored) {
    auto plain = crypto::Decrypt(stored.Stored());
    EXPECT_TRUE(plain) << plain.error().text;
    return plain.value_or("");
}

// Makes the local-machine manager with the tests' reopen interval. EXPECT does not leave the
// function, so a failed start ends in nullptr, which a test can stop at with ASSERT_NE.
std::unique_ptr<ParametersManager> StartGlobal(const std::string& word, UpdateCallback callback = {}) {
    auto manager = NewParametersManager(word, std::move(callback), kTestReopenInterval);
    EXPECT_TRUE(manager) << manager.error().text;
    return manager ? std::move(*manager) : nullptr;
}

TEST_F(ParametersTest, AFirstStartCreatesEachKeyWithItsStartValuesAndCallsBackOnce) {
    // The key has to be absent at first, or the checks below could pass on values that were there
    // before the start.
    ASSERT_FALSE(KeyExists(RegistryHive::localMachine));
    auto global = StartGlobal(ProductWord(), CountingCallback());
    ASSERT_NE(global, nullptr);
    ASSERT_TRUE(WaitForCallbacks(1));

    const platform::RegistryKey machine = OpenKey(RegistryHive::localMachine);
    // Empty text is not the same as a missing value: TextValue gives nullopt for a name that is
    // not in the key, so comparing with "" proves that the start has written each of these.
    for (const char* name : {"AdminPassword", "SSLCertificate", "SSLPrivate", "Groups"}) {
        EXPECT_EQ(TextValue(machine, name), "") << name;
    }
    EXPECT_EQ(DwordValue(machine, "StartupCheckUpdate"), 1u);
    EXPECT_EQ(global->GetAllParameters(), StartParameters());

    // The user manager gets no callback, so Callbacks() goes on counting the global manager alone
    // and the count of 1 at the end still holds.
    auto user = NewUserParametersManager(ProductWord(), {}, kTestReopenInterval);
    ASSERT_TRUE(user) << user.error().text;
    const platform::RegistryKey perUser = OpenKey(RegistryHive::currentUser);
    EXPECT_EQ(TextValue(perUser, "SelectedGroups"), "");
    EXPECT_EQ(TextValue(perUser, "Search"), "");
    EXPECT_EQ(DwordValue(perUser, "ActiveGroups"), 0u);
    EXPECT_EQ(DwordValue(perUser, "ActiveSearch"), 0u);

    // The first reload is the only call until something changes.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(Callbacks(), 1);
}

TEST_F(ParametersTest, AnExistingKeyIsLoadedAndNotOverwritten) {
    {
        // The key is filled before the manager starts, with only two of the record's five values,
        // to show both that present values are loaded and that missing ones are left missing.
        platform::RegistryKey key;
        ASSERT_EQ(platform::RegistryKey::Root(RegistryHive::localMachine)
                      .Create(KeyPath(), platform::kKeyAllAccess, key),
                  platform::kErrorSuccess);
        SetText(key, "Groups", "studio,backup");
        // 0 is the opposite of the start value 1, so a start that wrote its own values over the
        // key would show in the loaded record.
        SetDword(key, "StartupCheckUpdate", 0);
    }
    auto global = StartGlobal(ProductWord(), CountingCallback());
    ASSERT_TRUE(WaitForCallbacks(1));
    const Parameters loaded = global->GetAllParameters();
    EXPECT_EQ(loaded.Groups, "studio,backup");
    EXPECT_FALSE(loaded.StartupCheckUpdate);
    // nullopt means that SSLCertificate is still absent: start values are written for a key that
    // is new, not filled into one that exists.
    EXPECT_EQ(TextValue(OpenKey(RegistryHive::localMachine), "SSLCertificate"), std::nullopt);
}

TEST_F(ParametersTest, SetRecordsAreSavedWholeAndReadBackByAnotherManager) {
    Parameters global;
    global.AdminPassword = crypto::PasswordEncrypted(Encrypted("s3cret"));
    global.SSLCertificate = "C:\\certs\\server.crt";
    global.SSLPrivate = "C:\\certs\\server.key";
    // Characters outside ASCII have to survive the way into the registry and back.
    global.Groups = "Ünïcode groups";
    global.StartupCheckUpdate = false;
    // The two flags differ, so a mix-up between them would show when the records are compared.
    UserParameters user{"a,b", true, false, "studio"};
    {
        // Both writers are destroyed at the end of this block. What the readers report afterwards
        // can therefore only come from the registry.
        auto writer = StartGlobal(ProductWord());
        ASSERT_TRUE(writer->SetAllParameters(global));
        EXPECT_EQ(writer->GetAllParameters(), global);
        auto userWriter = NewUserParametersManager(ProductWord(), {}, kTestReopenInterval);
        ASSERT_TRUE(userWriter);
        ASSERT_TRUE((*userWriter)->SetAllParameters(user));
    }
    // The bool is stored as a DWORD, false as 0.
    EXPECT_EQ(DwordValue(OpenKey(RegistryHive::localMachine), "StartupCheckUpdate"), 0u);

    auto reader = StartGlobal(ProductWord(), CountingCallback());
    // The global reader is compared only after its first reload has called back. The user reader
    // below has no callback to wait for, so the test calls Load on it instead.
    ASSERT_TRUE(WaitForCallbacks(1));
    EXPECT_EQ(reader->GetAllParameters(), global);
    EXPECT_EQ(Decrypted(reader->GetAllParameters().AdminPassword), "s3cret");
    auto userReader = NewUserParametersManager(ProductWord(), {}, kTestReopenInterval);
    ASSERT_TRUE(userReader);
    ASSERT_TRUE((*userReader)->Load());
    EXPECT_EQ((*userReader)->GetAllParameters(), user);
}

// What a reload makes of values changed by hand in the key.
TEST_F(ParametersTest, ReloadRules) {
    auto global = StartGlobal(ProductWord());
    // The cases run in order on this one manager, each on what the case before it left in the key
    // and the record. "groups" is the text that must outlive the deleted value, and true the flag
    // that must outlive the wrong type.
    ASSERT_TRUE(global->SetAllParameters(Parameters{crypto::PasswordEncrypted(Encrypted("pw")), "cert", "key",
                                                    "groups", true}));
    // edit changes the key, reloads says whether UpdateFromregistry has to succeed, and check
    // looks at the record afterwards, also when the reload has failed.
    struct Case {
        const char* name;
        std::function<void(const platform::RegistryKey&)> edit;
        bool reloads;
        std::function<void(const Parameters&)> check;
    };
    const std::string notSecret = Base64OfZeros(48);  // valid base64, no encrypted text
    const Case cases[] = {
        {"a base64 password that is no encrypted text reads as empty",
         [&](const platform::RegistryKey& key) { SetText(key, "AdminPassword", notSecret); }, true,
         [](const Parameters& record) { EXPECT_EQ(record.AdminPassword.Stored(), ""); }},
        {"a plain password outside base64 is kept as it is",
         [](const platform::RegistryKey& key) { SetText(key, "AdminPassword", "plain pass!"); }, true,
         [](const Parameters& record) { EXPECT_EQ(record.AdminPassword.Stored(), "plain pass!"); }},
        {"a deleted value keeps its in-memory value",
         [](const platform::RegistryKey& key) { ASSERT_EQ(key.DeleteValue("Groups"), platform::kErrorSuccess); },
         true, [](const Parameters& record) { EXPECT_EQ(record.Groups, "groups"); }},
        {"a value of the wrong type fails the reload after loading the fields before it",
         [](const platform::RegistryKey& key) {
             // A good new value in an earlier field goes with the bad one, to show how far the
             // failing reload gets. StartupCheckUpdate is kept as a DWORD, so text in it is the
             // wrong type.
             SetText(key, "SSLCertificate", "new cert");
             SetText(key, "StartupCheckUpdate", "yes");
         },
         false,
         [](const Parameters& record) {
             // Nothing is rolled back: the certificate is already the new one, while the flag
             // keeps the true it had.
             EXPECT_EQ(record.SSLCertificate, "new cert");
             EXPECT_TRUE(record.StartupCheckUpdate);
         }},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        testCase.edit(OpenKey(RegistryHive::localMachine));
        const auto reloaded = global->UpdateFromregistry(false);
        if (testCase.reloads) {
            EXPECT_TRUE(reloaded) << reloaded.error().text;
        } else {
            // ASSERT and not EXPECT, since error() may be read only from a result that has failed.
            ASSERT_FALSE(reloaded);
            // The mapper's own error, naming the field.
            EXPECT_THAT(reloaded.error().text, ::testing::HasSubstr("StartupCheckUpdate of type bool"));
        }
        testCase.check(global->GetAllParameters());
    }
    // A reload does not write the key: the stored text that reads as empty is still there.
    EXPECT_EQ(TextValue(OpenKey(RegistryHive::localMachine), "AdminPassword"), "plain pass!");
}

// The pages' round trip: the secret shown as the placeholder, kept when it comes back as such,
// replaced when a new one (encrypted on arrival) or nothing comes back.
TEST_F(ParametersTest, ThePagesNeverSeeTheSecretAndKeepItWithThePlaceholder) {
    auto global = StartGlobal(ProductWord());
    // Kept for the placeholder case, which compares the stored text itself: the old secret has to
    // stay untouched and not be encrypted a second time.
    const std::string stored = Encrypted("old secret");
    ASSERT_TRUE(global->SetAllParameters(Parameters{crypto::PasswordEncrypted(stored), "c", "k", "g", true}));

    auto shown = global->GetAllWebParameters();
    ASSERT_TRUE(shown);
    // The JSON is compared as a whole, so neither the secret nor its encrypted text can stand
    // anywhere in it. The fields come in alphabetical order.
    const std::string json = ToJson(*shown);
    EXPECT_EQ(json, R"({"AdminPassword":")" + kPlaceholder +
                        R"(","Groups":"g","SSLCertificate":"c","SSLPrivate":"k","StartupCheckUpdate":true})");

    // passwordJson is a JSON value with its quotes, since it is put into the request body as it
    // stands.
    struct Case {
        const char* name;
        std::string passwordJson;
        std::function<void(const Parameters&)> check;
    };
    const Case cases[] = {
        {"placeholder keeps the stored secret", "\"" + kPlaceholder + "\"",
         [&](const Parameters& record) { EXPECT_EQ(record.AdminPassword.Stored(), stored); }},
        {"a new secret replaces it, encrypted", R"("new secret")",
         [&](const Parameters& record) { EXPECT_EQ(Decrypted(record.AdminPassword), "new secret"); }},
        {"nothing clears it", R"("")",
         [&](const Parameters& record) { EXPECT_EQ(record.AdminPassword.Stored(), ""); }},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Each case starts from the same record, because the one before it has replaced the
        // password and the other fields.
        ASSERT_TRUE(global->SetAllParameters(Parameters{crypto::PasswordEncrypted(stored), "c", "k", "g", true}));
        const auto web = FromJson<WebParameters>(R"({"AdminPassword":)" + testCase.passwordJson +
                                                 R"(,"SSLCertificate":"c2","SSLPrivate":"k2","Groups":"g2",)"
                                                 R"("StartupCheckUpdate":false})");
        ASSERT_TRUE(web) << web.error().text;
        ASSERT_TRUE(global->SetAllWebParameters(*web));
        // The other four fields all differ from the record set above, "c" against "c2" or true
        // against false, so one that SetAllWebParameters left out would show.
        const Parameters inMemory = global->GetAllParameters();
        EXPECT_EQ(inMemory.SSLCertificate, "c2");
        EXPECT_EQ(inMemory.SSLPrivate, "k2");
        EXPECT_EQ(inMemory.Groups, "g2");
        EXPECT_FALSE(inMemory.StartupCheckUpdate);
        testCase.check(inMemory);
        // What the key holds is what the manager holds.
        ASSERT_TRUE(global->UpdateFromregistry(false));
        EXPECT_EQ(global->GetAllParameters(), inMemory);
    }
    // The last case has cleared the password. An empty one is shown as empty and not as the
    // placeholder, so a page can tell whether a password is set.
    auto cleared = global->GetAllWebParameters();
    ASSERT_TRUE(cleared);
    EXPECT_EQ(cleared->AdminPassword.MarshalText(), "");
}

TEST_F(ParametersTest, SetupWebAdminStoresThePasswordEncryptedAndEmptyClearsIt) {
    auto global = StartGlobal(ProductWord());
    ASSERT_TRUE(global->SetupWebAdmin("admin pass"));
    // Read without waiting, as SetupWebAdmin has written the key by the time it returns.
    const std::string stored = *TextValue(OpenKey(RegistryHive::localMachine), "AdminPassword");
    EXPECT_NE(stored, "admin pass");
    EXPECT_EQ(Decrypted(crypto::PasswordEncrypted(stored)), "admin pass");
    // No password is stored as empty text and not as the encrypted form of an empty string.
    ASSERT_TRUE(global->SetupWebAdmin(""));
    EXPECT_EQ(TextValue(OpenKey(RegistryHive::localMachine), "AdminPassword"), "");
}

}  // namespace
}  // namespace vdm::test
