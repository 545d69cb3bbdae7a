/*
 * Falls back to the stored text on every decryption error, an unreadable key setting included.
 */
#include "tools/crypto/password_encrypted.h"

#include "tools/crypto/secret_cipher.h"

namespace vdm::crypto {

std::string PasswordEncrypted::Decrypt() const {
    auto plain = vdm::crypto::Decrypt(stored_);
    if (!plain) return stored_;
    return std::move(*plain);
}

}  // namespace vdm::crypto
