#include "service/secrets/effective_admin_password.h"

#include <cstddef>
#include <functional>
#include <mutex>
#include <unordered_set>

#include "service/secrets/stored_secret.h"
#include "tools/crypto/encrypted_look.h"
#include "tools/plog/core/logger.h"

namespace vdm::service {

namespace {

// Whether this stored value is reported for the first time in this process. Only a hash is kept:
// the instances ask again on every pass of their loop and every password change.
bool FirstReport(std::string_view stored) {
    static std::mutex lock;
    static std::unordered_set<std::size_t> reported;
    const std::lock_guard guard(lock);
    return reported.insert(std::hash<std::string_view>{}(stored)).second;
}

}  // namespace

std::optional<std::string> EffectiveAdminPassword(std::string_view deviceValue, std::string_view globalValue) {
    const bool fromDevice = !deviceValue.empty();
    const std::string_view stored = fromDevice ? deviceValue : globalValue;
    if (stored.empty()) return std::string();

    StoredSecret secret = DecryptStoredSecret(stored);
    if (secret.status == kSecretDecrypted) return std::move(secret.text);
    LOG_VERB5 << "\"Password\" decrypt failed, return error " << secret.status;
    if (secret.status == kSecretNotEncrypted) {
        // Plain text typed into the registry counts as no password.
        if (!crypto::LooksEncrypted(stored)) return std::string();
        if (FirstReport(stored)) {
            LOG_ERROR << "The " << (fromDevice ? "device's" : "global")
                      << " stored \"AdminPassword\" was not made with this installation's key setting (or is "
                         "damaged); the engine's administrator account is left as it was";
        }
        return std::nullopt;
    }
    LOG_ERROR << "Failed to decrypt password";
    return std::nullopt;
}

}  // namespace vdm::service
