// The service's decryption of a stored secret (the REG_SZ text the manager wrote), with the
// status the callers act on. Failures of the system's cryptography are logged at ERROR here.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vdm::service {

inline constexpr std::int32_t kSecretDecrypted = 0;        // also for the empty stored text
inline constexpr std::int32_t kSecretNotEncrypted = -1;    // not a value the manager encrypted with this key
inline constexpr std::int32_t kSecretTooLong = -2;         // decodes to 65536 bytes or more
inline constexpr std::int32_t kSecretCryptoFailed = -4;    // key setting unreadable, or the cipher failed

struct StoredSecret {
    std::string text;  // empty unless the status is kSecretDecrypted
    std::int32_t status = kSecretDecrypted;
};

StoredSecret DecryptStoredSecret(std::string_view utf8);

}  // namespace vdm::service
