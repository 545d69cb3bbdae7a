// A secret of the configuration records as the registry holds it: its stored text (an encrypted
// text, a plain text found in the registry, or empty). The registry mapper reads and writes it as
// a plain REG_SZ, unchanged; the plain secret exists only as the result of Decrypt.
#pragma once

#include <string>
#include <utility>

namespace vdm::crypto {

class PasswordEncrypted {
public:
    PasswordEncrypted() = default;
    explicit PasswordEncrypted(std::string stored) : stored_(std::move(stored)) {}

    const std::string& Stored() const noexcept { return stored_; }
    bool Empty() const noexcept { return stored_.empty(); }

    // The secret in plain text: the stored text decrypted, or the stored text itself when it
    // cannot be decrypted (a plain text kept from before secrets were encrypted).
    std::string Decrypt() const;

    friend bool operator==(const PasswordEncrypted&, const PasswordEncrypted&) = default;

    // The registry mapper's access to the stored text.
    friend std::string& UnderlyingText(PasswordEncrypted& value) noexcept { return value.stored_; }
    friend const std::string& UnderlyingText(const PasswordEncrypted& value) noexcept { return value.stored_; }

private:
    std::string stored_;
};

}  // namespace vdm::crypto
