// The instance's accounts: the administrator account that the host sets up with the "_auth"
// request, the access granted to visitors who have not logged in, and the log-in sessions of the
// web pages. The store file "auth.json" in the instance folder keeps a salted PBKDF2-HMAC-SHA256
// hash of the password, never the password; it is readable by its owner only.
//
// Access rules:
//   - no account set up: everyone may read, nobody may write;
//   - an account set up: a logged-in administrator reads and writes; visitors read only when the
//     set-up granted "v" ("unlogged_access"), otherwise they get nothing.
// Log-ins are rate-limited: after a few failures in a row every further attempt waits out a delay
// that doubles with each failure (capped), whatever the password.
//
// Threads: every member may be called from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "reference/engine/auth/login_throttle.h"
#include "reference/engine/auth/session_table.h"

namespace vdm::refengine {

enum class Access { None, Read, Admin };

struct LoginResult {
    enum class Status { LoggedIn, Refused, Throttled };
    Status status;
    std::string sessionToken;            // LoggedIn only: 64 hex digits from the system's random source
    std::chrono::seconds retryAfter{0};  // Throttled only
};

class AccountStore {
public:
    static constexpr const char* kFileName = "auth.json";

    // Reads "auth.json" from `folder` when it exists (a damaged file counts as no account and is
    // logged by the caller through LoadError()).
    explicit AccountStore(std::filesystem::path folder);

    // The value of an "_auth" request, e.g. {"init":{"setup_account":{"user":"admin",
    // "secret_clear":"…"},"setup_is_admin":true,"unlogged_access":"v"}} or
    // {"init":{"setup_account":null}}. Writes the store file. Returns an empty text on success,
    // otherwise why the request was refused (nothing changed then). A set-up without
    // "unlogged_access" keeps the visitor access stored before; the null account removes the
    // account and ends every session.
    std::string HandleAuthRequest(const nlohmann::json& value);

    bool HasAccount() const;
    std::string LoadError() const;

    LoginResult Login(const std::string& user, const std::string& password);
    void Logout(const std::string& sessionToken);
    // Access for a request that carries `sessionToken` ("" for a visitor).
    Access AccessFor(const std::string& sessionToken) const;

private:
    // A new password's PBKDF2 work: about 0.1 s on a current core, every log-in pays it once.
    static constexpr std::uint32_t kIterations = 200000;
    static constexpr std::size_t kSaltSize = 16;
    static constexpr std::size_t kHashSize = 32;

    struct Account {
        std::string user;
        bool admin = false;
        std::uint32_t iterations = 0;
        std::vector<std::uint8_t> salt;
        std::vector<std::uint8_t> hash;  // kHashSize bytes
    };

    void Load();

    const std::filesystem::path folder_;
    mutable std::mutex mutex_;  // guards everything below; never held across a hash or a file write
    std::optional<Account> account_;
    // With no stored file yet, visitors read: an instance that started without a password (the
    // null account) and gets one later, by a set-up that keeps the visitor access, stays readable
    // to the manager's pages. A damaged file leaves none.
    std::string unloggedAccess_ = "v";
    std::string loadError_;
    // Grows with every set-up: a log-in checked against an older account opens no session.
    std::uint64_t generation_ = 0;
    mutable SessionTable sessions_;
    LoginThrottle throttle_;
    // One set-up at a time, held across its hash and its file write.
    std::mutex setupMutex_;
};

}  // namespace vdm::refengine
