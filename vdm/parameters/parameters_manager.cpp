/*
 * Adds the web operations and the password rules to the watched registry record of the base class.
 * Reading converts a copy of the record to the web form, while both writers pass ChangeAndSave a
 * function that edits the record. The factory at the end sets the order: construct, make sure the
 * key exists, then start the watch.
 */
#include "vdm/parameters/parameters_manager.h"

#include <cstdio>
#include <string>
#include <utility>

#include "tools/crypto/secret_cipher.h"
#include "tools/plog/core/severity.h"
#include "tools/plog/log.h"

namespace vdm::parameters {

ParametersManager::ParametersManager(std::string keyPath, UpdateCallback updateCallback,
                                     std::chrono::milliseconds reopenInterval)
    : ParametersManagerBase(platform::RegistryHive::localMachine, std::move(keyPath), std::move(updateCallback),
                            StartParameters(), reopenInterval) {}

// The watch thread must be joined here, while this class's part still exists: left to the base
// destructor, a reload could come after the AfterLoad override is gone.
ParametersManager::~ParametersManager() { Close(); }

// Decryption serves only as a test here; the plain text is not used.
void ParametersManager::AfterLoad(Parameters& record) {
    // Only "not encrypted" empties it: any other stored text (not base64, or encrypted under
    // another key) is kept as it is, and the key itself is not written.
    const auto decrypted = crypto::Decrypt(record.AdminPassword.Stored());
    if (!decrypted && decrypted.error().kind == crypto::Error::Kind::notEncrypted) {
        record.AdminPassword = crypto::PasswordEncrypted();
    }
}

std::expected<WebParameters, Error> ParametersManager::GetAllWebParameters() const {
    const Parameters record = GetAllParameters();
    WebParameters web;
    // Converting through the hidden type keeps the stored secret out of the page's JSON, which
    // carries the placeholder or nothing.
    web.AdminPassword = crypto::WebPasswordEncryptedHidden(record.AdminPassword);
    web.SSLCertificate = record.SSLCertificate;
    web.SSLPrivate = record.SSLPrivate;
    web.Groups = record.Groups;
    web.StartupCheckUpdate = record.StartupCheckUpdate;
    return web;
}

std::expected<void, Error> ParametersManager::SetAllWebParameters(const WebParameters& web) {
    return ChangeAndSave([&](Parameters& record) -> std::expected<void, Error> {
        record.SSLCertificate = web.SSLCertificate;
        record.SSLPrivate = web.SSLPrivate;
        record.Groups = web.Groups;
        record.StartupCheckUpdate = web.StartupCheckUpdate;
        // A plain assignment would store the placeholder as the password. When a page changes only
        // Groups and returns the placeholder, the stored secret stays.
        crypto::ApplySecretFromPage(record.AdminPassword, web.AdminPassword);
        return {};
    });
}

std::expected<void, Error> ParametersManager::SetupWebAdmin(std::string_view password) {
    return ChangeAndSave([&](Parameters& record) -> std::expected<void, Error> {
        // Encryption comes before the assignment, so a failure leaves the record's password as it
        // was and hands the caller the cipher's own text.
        auto encrypted = crypto::Encrypt(password);  // "" stays ""
        if (!encrypted) {
            std::printf("error encrypting password: %s\n", encrypted.error().text.c_str());
            // Flushed so that the message appears at once even when standard output is buffered,
            // as with a pipe.
            std::fflush(stdout);
            return std::unexpected(Error{encrypted.error().text});
        }
        record.AdminPassword = crypto::PasswordEncrypted(std::move(*encrypted));
        return {};
    });
}

std::expected<std::unique_ptr<ParametersManager>, Error> NewParametersManager(
    std::string_view productWord, UpdateCallback updateCallback, std::chrono::milliseconds reopenInterval) {
    plog::Level(static_cast<int>(log::Severity::verb5), "+ NewParametersManager for %s", productWord);
    // The constructor is private and open to this friend function, so std::make_unique could not
    // call it.
    std::unique_ptr<ParametersManager> manager(
        new ParametersManager(ParametersKeyPath(productWord), std::move(updateCallback), reopenInterval));
    // On failure the manager is destroyed with no watch started, and Close finds no thread to
    // join.
    if (auto ensured = manager->EnsureKeyWithStartValues(); !ensured) return std::unexpected(ensured.error());
    // From here the callback can run on the watch thread, even before this function returns, so it
    // must not count on the caller already holding the manager.
    manager->StartWatch();
    return manager;
}

}  // namespace vdm::parameters
