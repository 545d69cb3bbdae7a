#include "service/secrets/effective_admin_password.h"

#include "service/secrets/stored_secret.h"
#include "tools/plog/core/logger.h"

namespace vdm::service {

std::string EffectiveAdminPassword(std::string_view deviceValue, std::string_view globalValue) {
    const std::string_view stored = deviceValue.empty() ? globalValue : deviceValue;
    if (stored.empty()) return std::string();

    StoredSecret secret = DecryptStoredSecret(stored);
    if (secret.status == kSecretDecrypted) return std::move(secret.text);
    LOG_VERB5 << "\"Password\" decrypt failed, return error " << secret.status;
    // A value that is not encrypted counts as no password: expected, not an error.
    if (secret.status != kSecretNotEncrypted) {
        LOG_ERROR << "Failed to decrypt password";
    }
    return std::string();
}

}  // namespace vdm::service
