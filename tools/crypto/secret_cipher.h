// The manager's side of the stored secrets: a secret text becomes its stored text (the AES-256-CBC
// encrypted plain block, in standard base64) and back. The installation's key setting is read for
// every call; nothing is kept between calls.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace vdm::crypto {

inline constexpr std::string_view kNotEncryptedText = "string is not encrypted";
inline constexpr std::string_view kTooLongText = "string is too long to encrypt/decrypt";

// The longest text whose block (65520 bytes) can still be read back by both sides.
inline constexpr std::size_t kMaxEncryptableBytes = 65514;
// Longer decoded texts are refused before they are decrypted.
inline constexpr std::size_t kMaxDecryptableBytes = 65535;

struct Error {
    enum class Kind {
        notEncrypted,  // kNotEncryptedText
        tooLong,       // kTooLongText
        notBase64,     // the strict base64 decoder's own text
        cryptography,  // the key setting cannot be read, or the system's cryptography failed
        notJsonString, // a secret sent as JSON that is no JSON string (the web value types)
    };
    Kind kind;
    std::string text;
};

// The empty text gives the empty text, without reading the key setting.
std::expected<std::string, Error> Encrypt(std::string_view text);
std::expected<std::string, Error> Decrypt(std::string_view stored);

}  // namespace vdm::crypto
