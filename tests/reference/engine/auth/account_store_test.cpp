// The account store on a real folder: set-ups and the file they write, the access rules, log-in
// and sessions, reading the file back, damaged files, refused set-ups and the throttle.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "reference/engine/auth/account_store.h"
#include "reference/engine/auth/base64.h"
#include "reference/engine/auth/pbkdf2.h"
#include "tests/reference/engine/engine_library.h"
#include "tests/support/file_text.h"

namespace vdm::refengine {
namespace {

using test::ScratchFolder;
using vdm::test::FileText;
using Status = LoginResult::Status;

// Quotes, a backslash and non-ASCII letters: the password as a host would pass it, JSON-escaped.
const std::string kPassword = "Sesam \"öffne\" dich\\ 42";
const std::string kOtherPassword = "Tür-auf-7";

// Builds the value found under "_auth", not the whole request. A null unloggedAccess leaves the
// key out, which keeps the stored visitor access, while "" sends the key and takes that access
// away.
nlohmann::json AccountSetUp(const std::string& password, const char* unloggedAccess = nullptr) {
    // nlohmann::json reads a braced list as an object when each element is a pair starting with a
    // string; otherwise it becomes an array. Keep the nesting when adding a key.
    nlohmann::json init{{"setup_account", {{"user", "admin"}, {"secret_clear", password}}}, {"setup_is_admin", true}};
    if (unloggedAccess != nullptr) {
        init["unlogged_access"] = unloggedAccess;
    }
    return {{"init", init}};
}

const nlohmann::json kNullAccount = {{"init", {{"setup_account", nullptr}}}};

// Binary mode keeps the bytes as given on Windows too, so a later FileText() can be compared with
// the text written. The stream closes on return, before a store opens the file.
void WriteText(const std::filesystem::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
}

class AccountStoreTest : public ::testing::Test {
protected:
    std::filesystem::path File() const { return scratch_.Path() / AccountStore::kFileName; }
    // Reads the file again on each call, so it shows the state after the latest set-up. It throws
    // on text that is not JSON, which fails the test.
    nlohmann::json Stored() const { return nlohmann::json::parse(FileText(File())); }

    ScratchFolder scratch_;
};

TEST_F(AccountStoreTest, FirstSetUpWritesAPrivateFileWithASaltedSlowHash) {
    AccountStore store(scratch_.Path());
    EXPECT_FALSE(std::filesystem::exists(File()));
    ASSERT_EQ(store.HandleAuthRequest(AccountSetUp(kPassword, "v")), "");
    EXPECT_TRUE(store.HasAccount());

    const std::string text = FileText(File());
    EXPECT_EQ(text.find(kPassword), std::string::npos);
    // JSON escapes the quotes and the backslash of the password, so the search for the whole of it
    // would miss an escaped copy. The first word has nothing to escape and would show up either
    // way.
    EXPECT_EQ(text.find("Sesam"), std::string::npos);
    EXPECT_EQ(text.find(EncodeBase64(BytesOf(kPassword))), std::string::npos);
    const nlohmann::json stored = nlohmann::json::parse(text);
    EXPECT_EQ(stored["version"], 1);
    EXPECT_EQ(stored["unlogged_access"], "v");
    const nlohmann::json& account = stored["account"];
    EXPECT_EQ(account["user"], "admin");
    EXPECT_EQ(account["admin"], true);
    EXPECT_EQ(account["kdf"], "pbkdf2-sha256");
    EXPECT_GE(account["iterations"].get<std::uint32_t>(), 100000u);
    const auto salt = DecodeBase64(account["salt"].get<std::string>());
    const auto hash = DecodeBase64(account["hash"].get<std::string>());
    // Both decoders return an optional, so this has to stop the test before the values are
    // dereferenced below.
    ASSERT_TRUE(salt && hash);
    EXPECT_EQ(salt->size(), 16u);
    // The hash is exactly PBKDF2 of the password with the stored salt and count.
    std::vector<std::uint8_t> expected(32);
    // The size of the output vector sets the length of the derived key, here 32 bytes. Taking salt
    // and count from the file proves that the stored fields alone are enough to check a password
    // again.
    Pbkdf2HmacSha256(BytesOf(kPassword), *salt, account["iterations"].get<std::uint32_t>(), expected);
    EXPECT_EQ(*hash, expected);

    // Nothing but the file is left in the folder (no temporary file).
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(scratch_.Path())) {
        names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"auth.json"});
#if !defined(_WIN32)
    // The mask drops the file type and leaves the permission bits, which must be exactly 0600.
    // Windows has no such owner, group and others bits, hence the condition.
    EXPECT_EQ(std::filesystem::status(File()).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
#endif

    // The same password set up again gets a fresh salt, so a fresh hash.
    ASSERT_EQ(store.HandleAuthRequest(AccountSetUp(kPassword)), "");
    // account still refers to the JSON parsed before the second set-up, while Stored() reads the
    // new file, so this compares old with new.
    EXPECT_NE(Stored()["account"]["salt"], account["salt"]);
    EXPECT_NE(Stored()["account"]["hash"], account["hash"]);
}

#if !defined(_WIN32)
// The old file is 0700 | 0040 | 0004 = 0744, readable by everyone. The new one must come out as
// 0600, so the permissions may not be taken over from the file being replaced.
TEST_F(AccountStoreTest, ReplacedFileIsPrivateWhateverTheOldOneWas) {
    WriteText(File(), "{}");
    std::filesystem::permissions(File(), std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                             std::filesystem::perms::others_read);
    AccountStore store(scratch_.Path());
    ASSERT_EQ(store.HandleAuthRequest(AccountSetUp(kPassword, "v")), "");
    EXPECT_EQ(std::filesystem::status(File()).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}
#endif

TEST_F(AccountStoreTest, AccessFollowsTheAccountVisitorAccessAndSessions) {
    AccountStore store(scratch_.Path());
    // No account: everyone reads, nobody logs in.
    EXPECT_EQ(store.AccessFor(""), Access::Read);
    EXPECT_EQ(store.AccessFor("0123"), Access::Read);
    EXPECT_EQ(store.Login("admin", kPassword).status, Status::Refused);

    ASSERT_EQ(store.HandleAuthRequest(AccountSetUp(kPassword, "v")), "");
    EXPECT_EQ(store.AccessFor(""), Access::Read);
    const LoginResult login = store.Login("admin", kPassword);
    ASSERT_EQ(login.status, Status::LoggedIn);
    // 64 hexadecimal digits carry 4 bits each, so a token holds 32 bytes.
    EXPECT_EQ(login.sessionToken.size(), 64u);
    EXPECT_EQ(login.sessionToken.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(store.AccessFor(login.sessionToken), Access::Admin);
    // A token one digit short matches no session and counts as a visitor, who may read here
    // because of "v". Access falls back rather than being refused outright.
    EXPECT_EQ(store.AccessFor(login.sessionToken.substr(0, 63)), Access::Read);
    // A second log-in opens a session beside the first. Logging out one token must leave the other
    // an administrator.
    const LoginResult second = store.Login("admin", kPassword);
    ASSERT_EQ(second.status, Status::LoggedIn);
    EXPECT_NE(second.sessionToken, login.sessionToken);
    store.Logout(login.sessionToken);
    EXPECT_EQ(store.AccessFor(login.sessionToken), Access::Read);
    EXPECT_EQ(store.AccessFor(second.sessionToken), Access::Admin);

    // Without "v", visitors and ended sessions get nothing.
    ASSERT_EQ(store.HandleAuthRequest(AccountSetUp(kPassword, "")), "");
    EXPECT_EQ(Stored()["unlogged_access"], "");
    EXPECT_EQ(store.AccessFor(""), Access::None);
    // The password was set to the same value, yet the session is gone: it is the set-up that ends
    // sessions, not a difference in the password.
    EXPECT_EQ(store.AccessFor(second.sessionToken), Access::None);
    const LoginResult third = store.Login("admin", kPassword);
    ASSERT_EQ(third.status, Status::LoggedIn);
    EXPECT_EQ(store.AccessFor(third.sessionToken), Access::Admin);

    // The null account: no account, everyone reads again, and the file says so.
    ASSERT_EQ(store.HandleAuthRequest(kNullAccount), "");
    EXPECT_FALSE(store.HasAccount());
    EXPECT_EQ(Stored()["account"], nullptr);
    // The stored visitor access is still "" at this point. Without an account it does not matter,
    // since there is nothing to log in to and everyone reads.
    EXPECT_EQ(store.AccessFor(""), Access::Read);
    EXPECT_EQ(store.Login("admin", kPassword).status, Status::Refused);
    // Sessions from before the null account do not come back with a new account.
    ASSERT_EQ(store.HandleAuthRequest(AccountSetUp(kPassword)), "");
    // None rather than Read, because the "" from before the null account was kept and counts again
    // as soon as an account exists.
    EXPECT_EQ(store.AccessFor(third.sessionToken), Access::None);
}

// Three kinds of request have to be told apart: one with "v", one with "" and one without the key.
// Only the first two may change what the file holds.
TEST_F(AccountStoreTest, LaterSetUpsKeepTheStoredVisitorAccess) {
    struct Step {
        nlohmann::json request;
        std::string unloggedAccess;  // in the file afterwards
    };
    // The steps build on each other, so their order matters. "v" is set once and survives a
    // password change, the null account and a new account; "" then replaces it and survives a
    // password change in turn; at last a null account that names "v" brings it back.
    const std::vector<Step> steps{
        {AccountSetUp(kPassword, "v"), "v"},
        {AccountSetUp(kOtherPassword), "v"},
        {kNullAccount, "v"},
        {AccountSetUp(kPassword), "v"},
        {AccountSetUp(kPassword, ""), ""},
        {AccountSetUp(kOtherPassword), ""},
        {{{"init", {{"setup_account", nullptr}, {"unlogged_access", "v"}}}}, "v"},
        {AccountSetUp(kOtherPassword), "v"},
    };
    AccountStore store(scratch_.Path());
    for (std::size_t i = 0; i < steps.size(); ++i) {
        ASSERT_EQ(store.HandleAuthRequest(steps[i].request), "") << "step " << i;
        EXPECT_EQ(Stored()["unlogged_access"], steps[i].unloggedAccess) << "step " << i;
    }
    // An account exists after the last step, so this reading comes from the stored "v" and not
    // from the rule for a missing account.
    EXPECT_EQ(store.AccessFor(""), Access::Read);
}

TEST_F(AccountStoreTest, LogInNeedsTheUserAndTheExactPassword) {
    AccountStore store(scratch_.Path());
    ASSERT_EQ(store.HandleAuthRequest(AccountSetUp(kPassword, "v")), "");
    // The refused cases stay close to the right pair: another letter case, a space after the user
    // or the password, a password cut by one byte, an empty one. They rule out trimming, case
    // folding and prefix matching.
    struct Case {
        std::string user;
        std::string password;
        Status status;
    };
    // Never five failures in a row here: the throttle has its own test.
    const std::vector<Case> cases{
        {"admin", kPassword, Status::LoggedIn},
        {"admin", kOtherPassword, Status::Refused},
        {"Admin", kPassword, Status::Refused},
        {"", kPassword, Status::Refused},
        {"admin", kPassword + " ", Status::Refused},
        {"admin", kPassword, Status::LoggedIn},
        {"admin", kPassword.substr(0, kPassword.size() - 1), Status::Refused},
        {"admin", "", Status::Refused},
        {"admin ", kPassword, Status::Refused},
        {"admin", kPassword, Status::LoggedIn},
    };
    // All cases share one store and so one failure count. The longest run is four refusals, then a
    // log-in starts the count over, and three more follow before the last log-in. A case added to
    // the first run would bring the throttle into play.
    for (const Case& c : cases) {
        const LoginResult result = store.Login(c.user, c.password);
        EXPECT_EQ(result.status, c.status) << "\"" << c.user << "\" / \"" << c.password << "\"";
        // The token is filled exactly when the log-in succeeded, so a refusal never hands out a
        // session.
        EXPECT_EQ(result.sessionToken.empty(), c.status != Status::LoggedIn);
    }
}

TEST_F(AccountStoreTest, PasswordChangeEndsEverySession) {
    AccountStore store(scratch_.Path());
    // Visitors get no access here, so an ended session shows as None and can't be mistaken for a
    // visitor who may read.
    ASSERT_EQ(store.HandleAuthRequest(AccountSetUp(kPassword, "")), "");
    const LoginResult first = store.Login("admin", kPassword);
    const LoginResult second = store.Login("admin", kPassword);
    ASSERT_EQ(first.status, Status::LoggedIn);
    ASSERT_EQ(second.status, Status::LoggedIn);

    ASSERT_EQ(store.HandleAuthRequest(AccountSetUp(kOtherPassword)), "");
    EXPECT_EQ(store.AccessFor(first.sessionToken), Access::None);
    EXPECT_EQ(store.AccessFor(second.sessionToken), Access::None);
    EXPECT_EQ(store.Login("admin", kPassword).status, Status::Refused);
    const LoginResult fresh = store.Login("admin", kOtherPassword);
    ASSERT_EQ(fresh.status, Status::LoggedIn);
    EXPECT_EQ(store.AccessFor(fresh.sessionToken), Access::Admin);
}

TEST_F(AccountStoreTest, ANewStoreOnTheFolderKnowsTheAccount) {
    {
        // The first store is destroyed at the end of the block, so whatever the second one knows
        // must have come from the file.
        AccountStore first(scratch_.Path());
        ASSERT_EQ(first.HandleAuthRequest(AccountSetUp(kPassword, "")), "");
    }
    AccountStore reloaded(scratch_.Path());
    EXPECT_TRUE(reloaded.HasAccount());
    EXPECT_EQ(reloaded.LoadError(), "");
    // The empty visitor access was read back as well; a lost value would be easy to miss if the
    // test had used "v".
    EXPECT_EQ(reloaded.AccessFor(""), Access::None);
    EXPECT_EQ(reloaded.Login("admin", kOtherPassword).status, Status::Refused);
    const LoginResult login = reloaded.Login("admin", kPassword);
    ASSERT_EQ(login.status, Status::LoggedIn);
    EXPECT_EQ(reloaded.AccessFor(login.sessionToken), Access::Admin);

    // The null account survives a reload too, and a later set-up keeps its visitor access.
    ASSERT_EQ(reloaded.HandleAuthRequest({{"init", {{"setup_account", nullptr}, {"unlogged_access", "v"}}}}), "");
    // Built after the null account was written, so it loads a file whose account is null. That is
    // a sound state with no load error, unlike a damaged file, which also ends up without an
    // account.
    AccountStore empty(scratch_.Path());
    EXPECT_FALSE(empty.HasAccount());
    EXPECT_EQ(empty.LoadError(), "");
    ASSERT_EQ(empty.HandleAuthRequest(AccountSetUp(kOtherPassword)), "");
    EXPECT_EQ(Stored()["unlogged_access"], "v");
}

TEST_F(AccountStoreTest, ReadsAFileWrittenElsewhereWithItsOwnIterationCount) {
    // PBKDF2-HMAC-SHA256 of "Kennwort €" with this salt and 1000 iterations, computed independently.
    WriteText(File(), R"({"version":1,"account":{"user":"root","admin":true,"kdf":"pbkdf2-sha256","iterations":1000,
        "salt":"MDEyMzQ1Njc4OWFiY2RlZg==","hash":"L0h9W6sC8PxNkls22QUOIRQCx9KCkeGBGGTr09atPkM="},"unlogged_access":""})");
    AccountStore store(scratch_.Path());
    EXPECT_EQ(store.LoadError(), "");
    ASSERT_TRUE(store.HasAccount());
    // The password is right but the stored user is root, so the name has to come from the file and
    // "admin" gets no special treatment.
    EXPECT_EQ(store.Login("admin", "Kennwort €").status, Status::Refused);
    // The file asks for 1000 iterations, far below the 100000 or more in files the store writes
    // itself. The log-in succeeds only if the count is taken from the file.
    const LoginResult login = store.Login("root", "Kennwort €");
    ASSERT_EQ(login.status, Status::LoggedIn);
    EXPECT_EQ(store.AccessFor(login.sessionToken), Access::Admin);

    // A stored account that is not an administrator may log in, but only reads.
    WriteText(File(), R"({"version":1,"account":{"user":"root","admin":false,"kdf":"pbkdf2-sha256","iterations":1000,
        "salt":"MDEyMzQ1Njc4OWFiY2RlZg==","hash":"L0h9W6sC8PxNkls22QUOIRQCx9KCkeGBGGTr09atPkM="},"unlogged_access":""})");
    AccountStore reader(scratch_.Path());
    const LoginResult readerLogin = reader.Login("root", "Kennwort €");
    ASSERT_EQ(readerLogin.status, Status::LoggedIn);
    // Logging in gives this account reading although visitors get nothing, so the two checks
    // together separate a session without administrator rights from no session.
    EXPECT_EQ(reader.AccessFor(readerLogin.sessionToken), Access::Read);
    EXPECT_EQ(reader.AccessFor(""), Access::None);
}

TEST_F(AccountStoreTest, DamagedFileMeansNoAccountUntilTheNextSetUp) {
    // The fields of a sound record without its braces and hash, so a case can leave the hash out
    // or join a wrong one to it.
    const std::string account =
        R"("user":"admin","admin":true,"kdf":"pbkdf2-sha256","iterations":1000,"salt":"MDEyMzQ1Njc4OWFiY2RlZg==")";
    const std::string hash = R"("hash":"L0h9W6sC8PxNkls22QUOIRQCx9KCkeGBGGTr09atPkM=")";
    // Wraps a record in an otherwise sound file. Both arguments are JSON text, so a string must
    // bring its own quotes: the default visitors value is "v" with them.
    const auto file = [&](const std::string& record, const std::string& visitors = R"("v")") {
        return R"({"version":1,"account":)" + record + R"(,"unlogged_access":)" + visitors + "}";
    };
    // The cases go from text that is no JSON, through a wrong version, missing keys and wrong
    // types, to bad fields inside the record. An iteration count of 1000000000000 is above
    // 4294967295 and does not fit 32 bits, and the unpadded hash has lost its final "=". The last
    // case is a valid null account behind 70 * 1024 = 71680 spaces, so its size is the one thing
    // wrong with it.
    const std::vector<std::string> damaged{
        "",
        "not json",
        "[1,2]",
        "{}",
        R"({"version":2,"account":null,"unlogged_access":""})",
        R"({"version":"1","account":null,"unlogged_access":""})",
        R"({"version":1,"unlogged_access":""})",
        R"({"version":1,"account":null})",
        file("null", "5"),
        file("null", R"("V!")"),
        file(R"("admin")"),
        file("{" + account + "}"),
        file("{" + account + R"(,"hash":"L0h9W6sC8PxNkls22QUOIRQCx9KCkeGBGGTr09atPk")" + "}"),
        file("{" + account + R"(,"hash":"eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eA==")" + "}"),  // 31 bytes
        file(R"({"user":"admin","admin":true,"kdf":"pbkdf2-sha1","iterations":1000,"salt":"MDEyMzQ1Njc4OWFiY2RlZg==",)" +
             hash + "}"),
        file(R"({"user":"admin","admin":true,"kdf":"pbkdf2-sha256","iterations":0,"salt":"MDEyMzQ1Njc4OWFiY2RlZg==",)" +
             hash + "}"),
        file(R"({"user":"admin","admin":true,"kdf":"pbkdf2-sha256","iterations":-5,"salt":"MDEyMzQ1Njc4OWFiY2RlZg==",)" +
             hash + "}"),
        file(R"({"user":"admin","admin":true,"kdf":"pbkdf2-sha256","iterations":1000000000000,"salt":"MDEyMzQ1Njc4OWFiY2RlZg==",)" +
             hash + "}"),
        file(R"({"user":"admin","admin":true,"kdf":"pbkdf2-sha256","iterations":"1000","salt":"MDEyMzQ1Njc4OWFiY2RlZg==",)" +
             hash + "}"),
        file(R"({"user":"admin","admin":true,"kdf":"pbkdf2-sha256","iterations":1000,"salt":"MDEyMzQ1Njc4OWFi",)" + hash +
             "}"),  // 12 bytes of salt
        file(R"({"user":"","admin":true,"kdf":"pbkdf2-sha256","iterations":1000,"salt":"MDEyMzQ1Njc4OWFiY2RlZg==",)" +
             hash + "}"),
        file(R"({"user":"admin","admin":"yes","kdf":"pbkdf2-sha256","iterations":1000,"salt":"MDEyMzQ1Njc4OWFiY2RlZg==",)" +
             hash + "}"),
        std::string(70 * 1024, ' ') + file("null"),
    };
    for (const std::string& text : damaged) {
        // Keeps the failure messages short; the oversized case would otherwise print some 70 KiB
        // of spaces.
        const std::string shown = text.substr(0, 120);
        WriteText(File(), text);
        AccountStore store(scratch_.Path());
        EXPECT_FALSE(store.HasAccount()) << shown;
        EXPECT_NE(store.LoadError().find("auth.json"), std::string::npos) << shown << " → " << store.LoadError();
        // A damaged file is treated like a missing account, so everyone reads and nobody logs in,
        // whatever visitor access the text names.
        EXPECT_EQ(store.AccessFor(""), Access::Read) << shown;
        EXPECT_EQ(store.Login("admin", "Kennwort €").status, Status::Refused) << shown;
        // Loading must not touch the file, so its content is still there for someone to look at
        // until a set-up replaces it.
        EXPECT_EQ(FileText(File()), text) << "left as it was: " << shown;
    }
    // The same file undamaged loads: the cases above fail for what they change, not for the rest.
    WriteText(File(), file("{" + account + "," + hash + "}"));
    AccountStore sound(scratch_.Path());
    EXPECT_EQ(sound.LoadError(), "");
    EXPECT_TRUE(sound.HasAccount());

    // The next set-up replaces a damaged file; the visitor access it may have held is not trusted.
    WriteText(File(), "not json");
    AccountStore store(scratch_.Path());
    ASSERT_EQ(store.HandleAuthRequest(AccountSetUp(kPassword)), "");
    // A successful set-up also clears the load error of the running store, without a restart.
    EXPECT_EQ(store.LoadError(), "");
    // The request named no visitor access and nothing could be kept, so the result is "". An empty
    // value is the stricter one: visitors get nothing until a set-up grants it.
    EXPECT_EQ(Stored()["unlogged_access"], "");
    EXPECT_EQ(store.Login("admin", kPassword).status, Status::LoggedIn);
}

TEST_F(AccountStoreTest, MalformedSetUpsAreRefusedAndChangeNothing) {
    AccountStore store(scratch_.Path());
    ASSERT_EQ(store.HandleAuthRequest(AccountSetUp(kPassword, "v")), "");
    const std::string before = FileText(File());
    // Opened before the refused requests so that the test can show they don't end sessions, as an
    // accepted set-up would.
    const LoginResult session = store.Login("admin", kPassword);
    ASSERT_EQ(session.status, Status::LoggedIn);

    // Each text is valid JSON and wrong only as a request: a missing, empty or mistyped field, an
    // unknown key at some level, an access value that is not exactly "" or "v", or an init that is
    // no set-up. Unknown keys are refused rather than ignored, so a new key in the host's request
    // needs a change in the store first.
    const std::vector<std::string> refused{
        R"({"init":{"setup_account":{"secret_clear":"x"},"setup_is_admin":true}})",
        R"({"init":{"setup_account":{"user":"","secret_clear":"x"},"setup_is_admin":true}})",
        R"({"init":{"setup_account":{"user":5,"secret_clear":"x"},"setup_is_admin":true}})",
        R"({"init":{"setup_account":{"user":"admin"},"setup_is_admin":true}})",
        R"({"init":{"setup_account":{"user":"admin","secret_clear":1234},"setup_is_admin":true}})",
        R"({"init":{"setup_account":{"user":"admin","secret_clear":null},"setup_is_admin":true}})",
        R"({"init":{"setup_account":{"user":"admin","secret_clear":""},"setup_is_admin":true}})",
        R"({"init":{"setup_account":{"user":"admin","secret_clear":"x","secret_hash":"y"},"setup_is_admin":true}})",
        R"({"init":{"setup_account":{"user":"admin","secret_clear":"x"},"setup_is_admin":"true"}})",
        R"({"init":{"setup_account":{"user":"admin","secret_clear":"x"},"setup_is_admin":true,"unlogged_access":1}})",
        R"({"init":{"setup_account":{"user":"admin","secret_clear":"x"},"setup_is_admin":true,"unlogged_access":"V"}})",
        R"({"init":{"setup_account":{"user":"admin","secret_clear":"x"},"setup_is_admin":true,"unlogged_access":"v "}})",
        R"({"init":{"setup_account":{"user":"admin","secret_clear":"x"},"setup_is_admin":true,"unlogged_access":["v"]}})",
        R"({"init":{"setup_account":{"user":"admin","secret_clear":"x"},"setup_is_admin":true,"colour":"red"}})",
        R"({"init":{"setup_account":null,"unlogged_access":null}})",
        R"({"init":{"setup_account":null,"extra":1}})",
        R"({"init":{"setup_account":"admin"}})",
        R"({"init":{"setup_account":[]}})",
        R"({"init":{"setup_is_admin":true}})",
        R"({"init":{}})",
        R"({"init":[]})",
        R"({"init":null})",
        R"({"init":{"setup_account":null},"more":1})",
        R"({"user":"admin"})",
        R"({})",
        R"("init")",
        R"(null)",
    };
    for (const std::string& request : refused) {
        EXPECT_NE(store.HandleAuthRequest(nlohmann::json::parse(request)), "") << request;
    }
    EXPECT_EQ(FileText(File()), before);
    EXPECT_TRUE(store.HasAccount());
    // The file comparison covers the disk; this and the checks after it cover the memory. The old
    // session, the visitor access and the account must all be as before.
    EXPECT_EQ(store.AccessFor(session.sessionToken), Access::Admin);
    EXPECT_EQ(store.AccessFor(""), Access::Read);
    // Most of the refused requests carried "x" as the password, so this would succeed if one of
    // them had been applied in part.
    EXPECT_EQ(store.Login("admin", "x").status, Status::Refused);
}

TEST_F(AccountStoreTest, SetUpThatCanNotWriteChangesNothing) {
    // The subfolder does not exist and the store must not create it, so writing the file fails on
    // any platform without playing with permissions.
    AccountStore store(scratch_.Path() / "missing");
    const std::string refused = store.HandleAuthRequest(AccountSetUp(kPassword, "v"));
    EXPECT_NE(refused.find("auth.json"), std::string::npos) << refused;
    // The account may not exist in memory when the file could not be written; otherwise it would
    // work until a restart and then vanish.
    EXPECT_FALSE(store.HasAccount());
    EXPECT_EQ(store.AccessFor(""), Access::Read);
    EXPECT_EQ(store.Login("admin", kPassword).status, Status::Refused);
    EXPECT_FALSE(std::filesystem::exists(scratch_.Path() / "missing"));
}

TEST_F(AccountStoreTest, FailuresInARowThrottleEvenTheRightPassword) {
    AccountStore store(scratch_.Path());
    ASSERT_EQ(store.HandleAuthRequest(AccountSetUp(kPassword, "v")), "");
    // Alternates the user name, admin for even i and guest for odd, so the count has to run across
    // names. An ASSERT returns from the lambda alone, not from the test, and needs the lambda to
    // return void.
    const auto fail = [&](int times) {
        for (int i = 0; i < times; ++i) {
            ASSERT_EQ(store.Login(i % 2 == 0 ? "admin" : "guest", "guess" + std::to_string(i)).status, Status::Refused);
        }
    };
    fail(5);
    // Five failures have been counted, so even the right password is turned away, and the answer
    // does not tell whether it was right.
    const LoginResult throttled = store.Login("admin", kPassword);
    ASSERT_EQ(throttled.status, Status::Throttled);
    EXPECT_EQ(throttled.retryAfter, std::chrono::seconds(1));
    EXPECT_EQ(throttled.sessionToken, "");

    // Once the delay is over the right password gets in, and starts the count over.
    std::this_thread::sleep_for(throttled.retryAfter + std::chrono::milliseconds(50));
    ASSERT_EQ(store.Login("admin", kPassword).status, Status::LoggedIn);
    // Refused and not Throttled shows that the log-in cleared the five old failures. This one is
    // the first of a new run, and the four below bring it to 1 + 4 = 5.
    EXPECT_EQ(store.Login("admin", "guess").status, Status::Refused);

    // A new password (the host's set-up) lifts the delay too. Four more make five in a row.
    fail(4);
    ASSERT_EQ(store.Login("admin", kPassword).status, Status::Throttled);
    ASSERT_EQ(store.HandleAuthRequest(AccountSetUp(kOtherPassword)), "");
    // Runs straight after the set-up without a wait, so the delay must have been lifted by the
    // set-up and not by time passing.
    EXPECT_EQ(store.Login("admin", kOtherPassword).status, Status::LoggedIn);
}

}  // namespace
}  // namespace vdm::refengine
