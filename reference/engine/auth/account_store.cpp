/*
 * Keeps at most one account, its password stored as a salted PBKDF2 hash in a JSON file, and
 * decides what a request may access. The constructor loads the file. A set-up is parsed, hashed,
 * written to disk and only then taken over in memory, which ends the open sessions. Login copies
 * the account under mutex_, hashes without the lock, then locks again to record the outcome and
 * open a session, whose token AccessFor later looks up. Where both locks are needed, setupMutex_
 * is taken before mutex_.
 */
#include "reference/engine/auth/account_store.h"

#include <algorithm>
#include <array>
#include <expected>
#include <system_error>

#include "platform/files/private_file.h"
#include "platform/core/random.h"
#include "reference/engine/auth/base64.h"
#include "reference/engine/auth/pbkdf2.h"
#include "reference/engine/utf8_path.h"

namespace vdm::refengine {
namespace {

// Set-ups write this number and Load accepts no other, so changing it makes files already stored
// unreadable. Load's message spells the number out and has to change with it.
constexpr int kFileVersion = 1;
constexpr const char* kKdf = "pbkdf2-sha256";
// Limits for what a stored file may say: a hash that takes minutes would stall every log-in.
constexpr std::uint32_t kMostIterations = 10'000'000;
// Load's bounds for the salt. kSaltSize must stay between them, or a file written by a set-up
// would not load again.
constexpr std::size_t kFewestSaltBytes = 16;
constexpr std::size_t kMostSaltBytes = 64;
constexpr std::size_t kMostFileBytes = 64 * 1024;
constexpr std::size_t kSessionTokenBytes = 32;

// "v" (visitors read) and any other access letters a host may grant: lower-case ASCII letters.
bool IsAccessLetters(const nlohmann::json& value) {
    if (!value.is_string()) {
        return false;
    }
    const auto& text = value.get_ref<const std::string&>();
    // An empty text passes and grants visitors nothing. The limit of 26 bounds the length only;
    // repeated letters are accepted.
    return text.size() <= 26 && std::ranges::all_of(text, [](char c) { return c >= 'a' && c <= 'z'; });
}

// A set-up request taken apart; the password stays in the request.
struct Setup {
    // Both pointers refer to strings inside the request, so the JSON value must outlive this
    // struct.
    const std::string* user = nullptr;  // null: the null account
    const std::string* password = nullptr;
    bool admin = false;
    std::optional<std::string> unloggedAccess;  // absent: keep the stored one
};

// Checks the whole request before anything is changed. Unknown keys are refused at each level
// rather than skipped, so a misspelt option can't pass unnoticed. "setup_account" is required,
// while the other two keys of "init" may be absent.
std::expected<Setup, std::string> ParseSetup(const nlohmann::json& value) {
    if (!value.is_object() || value.size() != 1 || !value.contains("init")) {
        return std::unexpected("an \"_auth\" request holds exactly \"init\"");
    }
    const nlohmann::json& init = value["init"];
    if (!init.is_object()) {
        return std::unexpected("\"init\" needs an object");
    }
    Setup setup;
    for (const auto& [key, item] : init.items()) {
        if (key == "setup_is_admin") {
            if (!item.is_boolean()) {
                return std::unexpected("\"setup_is_admin\" needs true or false");
            }
            setup.admin = item.get<bool>();
        } else if (key == "unlogged_access") {
            if (!IsAccessLetters(item)) {
                return std::unexpected("\"unlogged_access\" needs a text of access letters such as \"v\"");
            }
            setup.unloggedAccess = item.get<std::string>();
        } else if (key != "setup_account") {
            return std::unexpected("unknown key \"" + key + "\" in \"init\"");
        }
    }
    const auto account = init.find("setup_account");
    if (account == init.end()) {
        return std::unexpected("\"init\" needs \"setup_account\" (an account or null)");
    }
    if (account->is_null()) {
        // user stays null here, and HandleAuthRequest then ignores the admin flag.
        return setup;
    }
    if (!account->is_object()) {
        return std::unexpected("\"setup_account\" needs an object or null");
    }
    for (const auto& [key, item] : account->items()) {
        if (key != "user" && key != "secret_clear") {
            return std::unexpected("unknown key \"" + key + "\" in \"setup_account\"");
        }
    }
    const auto user = account->find("user");
    if (user == account->end() || !user->is_string() || user->get_ref<const std::string&>().empty()) {
        return std::unexpected("\"setup_account\" needs a \"user\" name");
    }
    const auto secret = account->find("secret_clear");
    if (secret == account->end() || !secret->is_string()) {
        return std::unexpected("\"setup_account\" needs a \"secret_clear\" text");
    }
    if (secret->get_ref<const std::string&>().empty()) {
        return std::unexpected("an empty \"secret_clear\": without a password, set up the null account");
    }
    setup.user = &user->get_ref<const std::string&>();
    setup.password = &secret->get_ref<const std::string&>();
    return setup;
}

// Two digits for each byte, high half first: 0x3F becomes "3f".
std::string Hex(std::span<const std::uint8_t> bytes) {
    constexpr const char* kDigits = "0123456789abcdef";
    std::string text;
    text.reserve(2 * bytes.size());
    for (const std::uint8_t byte : bytes) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0xF];
    }
    return text;
}

// A missing key, a value that is not a text and malformed base64 all give nullopt, so Load reports
// them with one message.
std::optional<std::vector<std::uint8_t>> DecodedField(const nlohmann::json& record, const char* key) {
    const auto found = record.find(key);
    if (found == record.end() || !found->is_string()) {
        return std::nullopt;
    }
    return DecodeBase64(found->get_ref<const std::string&>());
}

}  // namespace

AccountStore::AccountStore(std::filesystem::path folder) : folder_(std::move(folder)) { Load(); }

// Runs only from the constructor, before another thread can use the object, so it sets guarded
// members without mutex_. The account is built in a local and assigned after the last check, so a
// file damaged at any point leaves no account.
void AccountStore::Load() {
    const std::filesystem::path file = folder_ / kFileName;
    // The visitor access a file that can't be read may have held is not trusted: none until a
    // set-up says.
    const auto fail = [&](const std::string& why) {
        loadError_ = PathToUtf8(file) + ": " + why;
        unloggedAccess_.clear();
    };
    std::error_code error;
    // A missing file is a normal first start: no load error, and unloggedAccess_ keeps its
    // default. A look-up that itself fails is treated like a damaged file.
    if (!std::filesystem::exists(file, error)) {
        if (error) {
            fail(error.message());
        }
        return;
    }
    const auto content = platform::ReadPrivateFile(file, kMostFileBytes);
    if (!content) {
        return fail(content.error().message());
    }
    // With exceptions turned off, a syntax error yields a discarded value. That is not an object
    // either, so the next test catches both cases.
    const nlohmann::json stored = nlohmann::json::parse(*content, nullptr, false);
    if (!stored.is_object()) {
        return fail("not a JSON object");
    }
    if (const auto version = stored.find("version");
        version == stored.end() || !version->is_number_integer() || version->get<int>() != kFileVersion) {
        return fail("\"version\" is not 1");
    }
    const auto visitors = stored.find("unlogged_access");
    if (visitors == stored.end() || !IsAccessLetters(*visitors)) {
        return fail("\"unlogged_access\" is not a text of access letters");
    }
    const auto record = stored.find("account");
    if (record == stored.end()) {
        return fail("no \"account\"");
    }
    std::optional<Account> account;
    if (!record->is_null()) {
        if (!record->is_object()) {
            return fail("\"account\" is neither an object nor null");
        }
        Account loaded;
        const auto user = record->find("user");
        const auto admin = record->find("admin");
        const auto kdf = record->find("kdf");
        const auto iterations = record->find("iterations");
        if (user == record->end() || !user->is_string() || user->get_ref<const std::string&>().empty()) {
            return fail("the account has no \"user\"");
        }
        if (admin == record->end() || !admin->is_boolean()) {
            return fail("the account's \"admin\" is not true or false");
        }
        // Login runs PBKDF2-HMAC-SHA256 without looking at a stored method, so a hash made any
        // other way could never match.
        if (kdf == record->end() || *kdf != kKdf) {
            return fail(std::string("the account's \"kdf\" is not \"") + kKdf + "\"");
        }
        // Compared at 64 bits, before the conversion to 32 bits below: 4294967297 would otherwise
        // turn into 1 and pass. An accepted count fits the smaller type.
        if (iterations == record->end() || !iterations->is_number_unsigned() || iterations->get<std::uint64_t>() < 1 ||
            iterations->get<std::uint64_t>() > kMostIterations) {
            return fail("the account's \"iterations\" is not a count from 1 to " + std::to_string(kMostIterations));
        }
        auto salt = DecodedField(*record, "salt");
        if (!salt || salt->size() < kFewestSaltBytes || salt->size() > kMostSaltBytes) {
            return fail("the account's \"salt\" is not base64 of " + std::to_string(kFewestSaltBytes) + " to " +
                        std::to_string(kMostSaltBytes) + " bytes");
        }
        auto hash = DecodedField(*record, "hash");
        // Login derives exactly kHashSize bytes and compares them with this hash.
        if (!hash || hash->size() != kHashSize) {
            return fail("the account's \"hash\" is not base64 of " + std::to_string(kHashSize) + " bytes");
        }
        loaded.user = user->get<std::string>();
        loaded.admin = admin->get<bool>();
        loaded.iterations = iterations->get<std::uint32_t>();
        loaded.salt = std::move(*salt);
        loaded.hash = std::move(*hash);
        account = std::move(loaded);
    }
    account_ = std::move(account);
    unloggedAccess_ = visitors->get<std::string>();
}

// Each early return comes before the first member is changed, so after a failure log-ins go on
// with the old account.
std::string AccountStore::HandleAuthRequest(const nlohmann::json& value) {
    const auto setup = ParseSetup(value);
    if (!setup) {
        return setup.error();
    }
    // Held to the end, so two set-ups can't write the file in one order and update the members in
    // the other.
    const std::lock_guard oneSetup(setupMutex_);

    // The slow part first, without the lock that AccessFor and Login need.
    std::optional<Account> account;
    if (setup->user != nullptr) {
        // The iteration count is kept with the account and in the file, so accounts already stored
        // can still be checked after kIterations changes.
        Account created{*setup->user, setup->admin, kIterations, std::vector<std::uint8_t>(kSaltSize),
                        std::vector<std::uint8_t>(kHashSize)};
        if (const auto filled = platform::FillRandom(created.salt); !filled) {
            return "no random bytes for the salt (system error " + std::to_string(filled.error()) + ")";
        }
        Pbkdf2HmacSha256(BytesOf(*setup->password), created.salt, created.iterations, created.hash);
        account = std::move(created);
    }
    std::string unloggedAccess;
    {
        const std::lock_guard lock(mutex_);
        // Only set-ups change it, and this one holds setupMutex_.
        unloggedAccess = setup->unloggedAccess.value_or(unloggedAccess_);
    }

    // The ordered type writes keys in the order they are set here. Names and encodings must match
    // what Load reads.
    nlohmann::ordered_json stored;
    stored["version"] = kFileVersion;
    if (account) {
        stored["account"] = {{"user", account->user},
                             {"admin", account->admin},
                             {"kdf", kKdf},
                             {"iterations", account->iterations},
                             {"salt", EncodeBase64(account->salt)},
                             {"hash", EncodeBase64(account->hash)}};
    } else {
        stored["account"] = nullptr;
    }
    stored["unlogged_access"] = unloggedAccess;
    const std::string text = stored.dump(2) + "\n";
    const std::filesystem::path file = folder_ / kFileName;
    if (const auto written = platform::ReplacePrivateFile(file, BytesOf(text)); !written) {
        return "can not write " + PathToUtf8(file) + ": " + written.error().message();
    }

    // One lock covers all the changes below, so AccessFor can't meet the new account together with
    // sessions of the old one.
    const std::lock_guard lock(mutex_);
    account_ = std::move(account);
    unloggedAccess_ = std::move(unloggedAccess);
    loadError_.clear();
    ++generation_;
    // A new password (or none) ends every session, and earlier failed guesses no longer count.
    sessions_.Clear();
    throttle_.Reset();
    return {};
}

bool AccountStore::HasAccount() const {
    const std::lock_guard lock(mutex_);
    return account_.has_value();
}

// Empty after a good load, when there was no file, and after a successful set-up.
std::string AccountStore::LoadError() const {
    const std::lock_guard lock(mutex_);
    return loadError_;
}

// Works in two locked parts with the hash between them, so a running hash does not hold up
// AccessFor. With no account, the attempt is refused without reaching the throttle.
LoginResult AccountStore::Login(const std::string& user, const std::string& password) {
    Account account;
    std::uint64_t generation = 0;
    {
        const std::lock_guard lock(mutex_);
        if (!account_) {
            return {LoginResult::Status::Refused, {}, {}};
        }
        // Copied because a set-up may replace account_ while the hash runs.
        account = *account_;
        generation = generation_;
        // A throttled attempt returns here, before it costs any PBKDF2 work.
        if (const std::chrono::seconds wait = throttle_.Admit(); wait > std::chrono::seconds{0}) {
            return {LoginResult::Status::Throttled, {}, wait};
        }
    }
    // Admitted: from here on nothing may throw until the throttle hears the outcome.
    // The hash runs for a wrong user name too, so the time taken does not tell which was wrong.
    std::array<std::uint8_t, kHashSize> derived{};
    Pbkdf2HmacSha256(BytesOf(password), account.salt, account.iterations, derived);
    // Both comparisons are finished before either result is used; joined in a single && the second
    // would be skipped after a wrong name.
    const bool userMatches = ConstantTimeEqual(BytesOf(user), BytesOf(account.user));
    const bool passwordMatches = ConstantTimeEqual(derived, account.hash);
    std::array<std::uint8_t, kSessionTokenBytes> token{};
    // A token is made only when both match. A failure is remembered rather than returned at once,
    // because the throttle must hear the outcome first.
    const bool tokenMade = userMatches && passwordMatches && platform::FillRandom(token).has_value();

    const std::lock_guard lock(mutex_);
    // If the copy was taken at generation 3 and a set-up has since made it 4, even a password that
    // matched the copy is refused and counted as a failure.
    if (!userMatches || !passwordMatches || generation != generation_) {
        throttle_.Failed();
        return {LoginResult::Status::Refused, {}, {}};
    }
    // The password was right, so this counts as a success even when no token could be made. The
    // caller is still refused then, as there is no session to hand out.
    throttle_.Succeeded();
    if (!tokenMade) {
        return {LoginResult::Status::Refused, {}, {}};
    }
    LoginResult result{LoginResult::Status::LoggedIn, Hex(token), {}};
    // Added under the same lock as the generation check, so no set-up can clear the table in
    // between and leave this session alive.
    sessions_.Add(result.sessionToken);
    return result;
}

void AccountStore::Logout(const std::string& sessionToken) {
    const std::lock_guard lock(mutex_);
    sessions_.Remove(sessionToken);
}

// The order of the tests matters: without an account everyone reads, whatever token they send. A
// token that Touch does not accept falls through to the visitor rule instead of being an error.
Access AccountStore::AccessFor(const std::string& sessionToken) const {
    const std::lock_guard lock(mutex_);
    if (!account_) {
        return Access::Read;
    }
    if (!sessionToken.empty() && sessions_.Touch(sessionToken)) {
        // A logged-in account without the admin flag may read even where visitors get nothing.
        return account_->admin ? Access::Admin : Access::Read;
    }
    // Only "v" counts here; other stored letters have no effect on the result.
    return unloggedAccess_.find('v') != std::string::npos ? Access::Read : Access::None;
}

}  // namespace vdm::refengine
