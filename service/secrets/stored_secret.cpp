/*
 * Turns stored base64 text into its secret in stages: decode, check the length, load the key
 * setting, decrypt, unpack the block. The first stage that fails decides the status.
 */
#include "service/secrets/stored_secret.h"

#include <cstddef>

#include "platform/crypto/aes_cbc.h"
#include "service/secrets/lenient_base64.h"
#include "tools/crypto/aes_failure_text.h"
#include "tools/crypto/key_setting.h"
#include "tools/crypto/secret_block.h"
#include "tools/plog/core/logger.h"

namespace vdm::service {

namespace {

constexpr std::size_t kTooLongBytes = 65536;

StoredSecret Status(std::int32_t status) { return StoredSecret{std::string(), status}; }

}  // namespace

StoredSecret DecryptStoredSecret(std::string_view utf8) {
    const std::vector<std::uint8_t> decoded = DecodeBase64Leniently(utf8);
    if (decoded.size() >= kTooLongBytes) return Status(kSecretTooLong);
    // Also reached when the first character is outside the base64 alphabet. The length checks come
    // before the key setting is loaded, so their results do not depend on it.
    if (decoded.empty()) return Status(kSecretDecrypted);
    if (decoded.size() % crypto::kSecretBlockAlignment != 0) return Status(kSecretNotEncrypted);

    const auto setting = crypto::LoadKeySetting();
    if (!setting) {
        LOG_ERROR << "Cannot decrypt: " << setting.error();
        return Status(kSecretCryptoFailed);
    }
    const auto block =
        platform::AesCbc(platform::AesDirection::decrypt, setting->key, setting->iv, decoded);
    if (!block) {
        LOG_ERROR << crypto::DescribeAesFailure(block.error(), platform::AesDirection::decrypt);
        return Status(kSecretCryptoFailed);
    }
    // The cipher can succeed with the wrong key and give meaningless bytes; an empty result here
    // is what reveals that.
    std::optional<std::string> text = crypto::ReadSecretBlock(*block);
    if (!text) return Status(kSecretNotEncrypted);
    return StoredSecret{std::move(*text), kSecretDecrypted};
}

}  // namespace vdm::service
