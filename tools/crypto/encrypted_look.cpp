/*
 * Judges the shape alone, without key or checksum: 16 decoded bytes pass, 0 or 17 do not.
 */
#include "tools/crypto/encrypted_look.h"

#include "tools/crypto/base64.h"
#include "tools/crypto/secret_block.h"

namespace vdm::crypto {

bool LooksEncrypted(std::string_view stored) {
    const auto decoded = Base64DecodeStrict(stored);
    return decoded && !decoded->empty() && decoded->size() % kSecretBlockAlignment == 0;
}

}  // namespace vdm::crypto
