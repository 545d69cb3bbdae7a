// A secret of the records exchanged with the pages: the same stored text as PasswordEncrypted, or
// the placeholder itself after a page sent it back. Towards the pages it tells only whether a
// secret is set (the placeholder, or nothing); from the pages it takes the placeholder as it is
// and encrypts any other text at once, so the plain secret never stays in a record.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "tools/crypto/hidden_secret_placeholder.h"
#include "tools/crypto/password_encrypted.h"
#include "tools/crypto/secret_cipher.h"

namespace vdm::crypto {

class WebPasswordEncryptedHidden {
public:
    WebPasswordEncryptedHidden() = default;
    explicit WebPasswordEncryptedHidden(std::string stored) : stored_(std::move(stored)) {}
    // The web form of a registry record's secret, and back: the stored text, unchanged.
    explicit WebPasswordEncryptedHidden(const PasswordEncrypted& stored) : stored_(stored.Stored()) {}
    explicit operator PasswordEncrypted() const { return PasswordEncrypted(stored_); }

    const std::string& Stored() const noexcept { return stored_; }
    bool Empty() const noexcept { return stored_.empty(); }
    // Whether a page sent the placeholder back: the stored secret is to be kept.
    bool IsPlaceholder() const noexcept { return stored_ == kHiddenSecretPlaceholder; }

    // The placeholder when a secret is set, nothing when none is; as a JSON string, or raw.
    std::string MarshalJson() const;
    std::string MarshalText() const;

    // A page's text: the placeholder stays the placeholder, any other text is encrypted ("" stays
    // ""). On an error (no JSON string, a text too long to encrypt, no key setting) the value is
    // unchanged.
    std::expected<void, Error> UnmarshalJson(std::string_view json);
    std::expected<void, Error> UnmarshalText(std::string_view text);

    friend bool operator==(const WebPasswordEncryptedHidden&, const WebPasswordEncryptedHidden&) = default;

    // The registry mapper's access to the stored text.
    friend std::string& UnderlyingText(WebPasswordEncryptedHidden& value) noexcept { return value.stored_; }
    friend const std::string& UnderlyingText(const WebPasswordEncryptedHidden& value) noexcept {
        return value.stored_;
    }

private:
    std::string stored_;
};

// The update rule of a secret coming back from a page: the placeholder keeps the stored secret,
// anything else (a new encrypted text, or empty) replaces it.
void ApplySecretFromPage(PasswordEncrypted& stored, const WebPasswordEncryptedHidden& fromPage);

}  // namespace vdm::crypto
