/*
 * Encrypt builds the plain block, runs AES-CBC over it and writes base64; Decrypt takes the same
 * steps backwards. Size and shape are checked before the key setting is loaded, so input refused
 * for these reasons gets its own error kind even where the key cannot be read.
 */
#include "tools/crypto/secret_cipher.h"

#include "platform/crypto/aes_cbc.h"
#include "tools/crypto/aes_failure_text.h"
#include "tools/crypto/base64.h"
#include "tools/crypto/key_setting.h"
#include "tools/crypto/secret_block.h"

namespace vdm::crypto {

namespace {

std::unexpected<Error> Fail(Error::Kind kind, std::string text) { return std::unexpected(Error{kind, std::move(text)}); }

std::unexpected<Error> CryptographyFailed(const std::string& why) {
    return Fail(Error::Kind::cryptography, "cryptography failed: " + why);
}

}  // namespace

std::expected<std::string, Error> Encrypt(std::string_view text) {
    // 65514 + 6 header bytes = 65520, a multiple of 16. One byte more would be filled up to 65536,
    // which Decrypt refuses as too long.
    if (text.size() > kMaxEncryptableBytes) return Fail(Error::Kind::tooLong, std::string(kTooLongText));
    if (text.empty()) return std::string();

    const auto setting = LoadKeySetting();
    if (!setting) return CryptographyFailed(setting.error());
    const std::vector<std::uint8_t> block = BuildSecretBlock(text, setting->filler);
    const auto encrypted = platform::AesCbc(platform::AesDirection::encrypt, setting->key, setting->iv, block);
    if (!encrypted) return CryptographyFailed(DescribeAesFailure(encrypted.error(), platform::AesDirection::encrypt));
    return Base64Encode(*encrypted);
}

std::expected<std::string, Error> Decrypt(std::string_view stored) {
    const auto decoded = Base64DecodeStrict(stored);
    if (!decoded) return Fail(Error::Kind::notBase64, decoded.error());
    if (decoded->size() > kMaxDecryptableBytes) return Fail(Error::Kind::tooLong, std::string(kTooLongText));
    if (decoded->empty()) return std::string();
    // The cipher works on whole blocks of 16 bytes, so 24 decoded bytes are valid base64 but no
    // encrypted secret.
    if (decoded->size() % kSecretBlockAlignment != 0) return Fail(Error::Kind::notEncrypted, std::string(kNotEncryptedText));

    const auto setting = LoadKeySetting();
    if (!setting) return CryptographyFailed(setting.error());
    const auto block = platform::AesCbc(platform::AesDirection::decrypt, setting->key, setting->iv, *decoded);
    if (!block) return CryptographyFailed(DescribeAesFailure(block.error(), platform::AesDirection::decrypt));
    // Decrypting with another key can still yield bytes; the length field and the CRC-32 inside
    // them show that they are wrong.
    std::optional<std::string> text = ReadSecretBlock(*block);
    if (!text) return Fail(Error::Kind::notEncrypted, std::string(kNotEncryptedText));
    return std::move(*text);
}

}  // namespace vdm::crypto
