/*
 * Marshalling gives out the placeholder or nothing, and unmarshalling stores the placeholder or a
 * newly encrypted text. ApplySecretFromPage then decides whether the page's value replaces the one
 * in the registry record.
 */
#include "tools/crypto/web_password_encrypted_hidden.h"

#include <nlohmann/json.hpp>

namespace vdm::crypto {

std::string WebPasswordEncryptedHidden::MarshalJson() const {
    // The placeholder needs no escaping.
    return "\"" + MarshalText() + "\"";
}

std::string WebPasswordEncryptedHidden::MarshalText() const {
    return stored_.empty() ? std::string() : std::string(kHiddenSecretPlaceholder);
}

std::expected<void, Error> WebPasswordEncryptedHidden::UnmarshalJson(std::string_view json) {
    // With exceptions off, malformed JSON gives a discarded value, which is no string and so ends
    // in the same error.
    const nlohmann::json parsed = nlohmann::json::parse(json, nullptr, /*allow_exceptions=*/false);
    if (!parsed.is_string()) {
        return std::unexpected(Error{Error::Kind::notJsonString, "secret is not a JSON string"});
    }
    return UnmarshalText(parsed.get_ref<const std::string&>());
}

std::expected<void, Error> WebPasswordEncryptedHidden::UnmarshalText(std::string_view text) {
    if (text == kHiddenSecretPlaceholder) {
        // Kept unencrypted, as the mark that IsPlaceholder looks for.
        stored_ = std::string(kHiddenSecretPlaceholder);
        return {};
    }
    auto encrypted = Encrypt(text);
    if (!encrypted) return std::unexpected(std::move(encrypted.error()));
    // Assigned only after success, so an error leaves the old value in place.
    stored_ = std::move(*encrypted);
    return {};
}

void ApplySecretFromPage(PasswordEncrypted& stored, const WebPasswordEncryptedHidden& fromPage) {
    if (!fromPage.IsPlaceholder()) stored = PasswordEncrypted(fromPage);
}

}  // namespace vdm::crypto
