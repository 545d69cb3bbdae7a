// The host's account set-ups through the library's C interface: the exact request texts the
// service sends, the answers and status, the store file they leave, and a damaged file at start.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/reference/engine/engine_fixture.h"
#include "tests/support/file_text.h"

namespace vdm::refengine::test {
namespace {

using vdm::test::FileText;

// The password inside a JSON text, as the service escapes it.
std::string Escaped(const std::string& password) {
    // dump() writes the password as a JSON string with its quotes, and the substr drops those two
    // characters so the callers can supply their own. For Pa"ss\wörd 1 the result is Pa\"ss\\wörd
    // 1: the ö stays as UTF-8, since dump() escapes non-ASCII letters only when asked. A password
    // that is not valid UTF-8 makes dump() throw.
    const std::string quoted = nlohmann::json(password).dump();
    return quoted.substr(1, quoted.size() - 2);
}

// The first literal ends with the opening quote of the password and the second begins with its
// closing quote, so the password has to pass through Escaped() or a quote in it would end the
// string early.
std::string FirstSetUp(const std::string& password) {
    return R"({"_auth":{"init":{"setup_account":{"user":"admin","secret_clear":")" + Escaped(password) +
           R"("},"setup_is_admin":true,"unlogged_access":"v"}}})";
}

// Leaves out unlogged_access, which is how a later set-up asks to keep the visitor access already
// stored.
std::string LaterSetUp(const std::string& password) {
    return R"({"_auth":{"init":{"setup_account":{"user":"admin","secret_clear":")" + Escaped(password) +
           R"("},"setup_is_admin":true}}})";
}

// Removes the account. It names no visitor access either, so the stored value has to survive it.
const std::string kNullAccount = R"({"_auth":{"init":{"setup_account":null}}})";

class AccountRequestsTest : public EngineTest {
protected:
    // Owns a copy of the answer, so the text stays valid after the library's buffer has been
    // freed.
    struct Answer {
        std::string text;
        int32_t status;
    };
    // Sends one request through a client of its own, so nothing kept in a client can carry over to
    // the next request; what persists between calls belongs to the instance or the file.
    Answer Send(TolvixInstance* instance, const std::string& request) const {
        TolvixClient* client = api_.NewClient(instance);
        EXPECT_NE(client, nullptr);
        // Starts at a value the tests never expect, so a call that leaves the status unset fails
        // both the check for 0 and the check for -1.
        int32_t status = 1;
        char* answer = api_.ProcessJson(client, request.c_str(), &status);
        // A null answer becomes an empty text, which fails the comparisons instead of crashing
        // here. The copy must be made before the buffer is freed on the next line.
        Answer result{answer != nullptr ? answer : "", status};
        api_.FreeJsonAnswer(answer);
        api_.DeleteClient(client);
        return result;
    }

    std::filesystem::path File() const { return scratch_.Path() / "auth.json"; }

    // GoogleTest builds a new fixture object for each test, so every test starts with its own
    // folder and no store file.
    ScratchFolder scratch_;
};

// Runs a set-up, a password change, a removal and a new set-up on one instance, so each step
// starts from the file the previous one left.
TEST_F(AccountRequestsTest, TheHostsThreeSetUpsAnswerOkAndLeaveTheFile) {
    TolvixInstance* instance = api_.InitProcess2(scratch_.Utf8().c_str(), nullptr);
    ASSERT_NE(instance, nullptr);
    ASSERT_FALSE(std::filesystem::exists(File()));
    const std::string first = R"(Pa"ss\wörd 1)";
    const std::string second = "zweites Passwort";

    struct Step {
        std::string request;
        nlohmann::json account;  // null, or the user stored
        // Stays "v" in all four steps although only the first request names it.
        std::string unloggedAccess;
    };
    const std::vector<Step> steps{
        {FirstSetUp(first), "admin", "v"},
        {LaterSetUp(second), "admin", "v"},
        {kNullAccount, nullptr, "v"},
        {LaterSetUp(first), "admin", "v"},
    };
    // Empty before the first step, so there any stored hash passes. The null step leaves it alone,
    // so the fourth step is compared with the hash of the second.
    std::string previousHash;
    for (const Step& step : steps) {
        const Answer answer = Send(instance, step.request);
        EXPECT_EQ(answer.text, R"({"_auth":"OK"})") << step.request;
        EXPECT_EQ(answer.status, 0) << step.request;
        ASSERT_TRUE(std::filesystem::exists(File())) << step.request;
        const std::string text = FileText(File());
        EXPECT_EQ(text.find("Pa\""), std::string::npos);
        EXPECT_EQ(text.find("zweites"), std::string::npos);
        const nlohmann::json stored = nlohmann::json::parse(text);
        EXPECT_EQ(stored["unlogged_access"], step.unloggedAccess) << step.request;
        if (step.account.is_null()) {
            EXPECT_TRUE(stored["account"].is_null()) << step.request;
        } else {
            EXPECT_EQ(stored["account"]["user"], step.account) << step.request;
            EXPECT_NE(stored["account"]["hash"], previousHash) << "a set-up writes a new hash";
            previousHash = stored["account"]["hash"];
        }
    }
    api_.ExitProcess(instance);
}

// An instance that starts without a password gets the null account; a password set later comes
// as a set-up that keeps the visitor access, and visitors (the manager's pages) must still read.
TEST_F(AccountRequestsTest, APasswordSetAfterAStartWithoutOneKeepsVisitorsReading) {
    TolvixInstance* instance = api_.InitProcess2(scratch_.Utf8().c_str(), nullptr);
    ASSERT_NE(instance, nullptr);
    for (const std::string& request : {kNullAccount, LaterSetUp("later password")}) {
        EXPECT_EQ(Send(instance, request).text, R"({"_auth":"OK"})") << request;
    }
    // Neither request named a visitor access and the folder began without a file, so the "v" has
    // to come from the null account set-up and outlast the password that follows.
    EXPECT_EQ(nlohmann::json::parse(FileText(File()))["unlogged_access"], "v");
    api_.ExitProcess(instance);
}

TEST_F(AccountRequestsTest, MalformedSetUpsAnswerErrorAndLeaveTheFileAlone) {
    TolvixInstance* instance = api_.InitProcess2(scratch_.Utf8().c_str(), nullptr);
    ASSERT_NE(instance, nullptr);
    // Before any set-up: a refused one does not create the file.
    const Answer early = Send(instance, R"({"_auth":{"init":{"setup_account":{"secret_clear":"x"}}}})");
    EXPECT_EQ(early.status, -1);
    EXPECT_FALSE(std::filesystem::exists(File()));

    ASSERT_EQ(Send(instance, FirstSetUp("geheim")).text, R"({"_auth":"OK"})");
    const std::string before = FileText(File());
    // One request lacks the user, one has a number as password, one an unknown key, one an
    // unaccepted access value, two have no usable init, and the last puts a valid null account
    // beside a second command. That last one must be refused as a whole, before the account is
    // removed.
    for (const std::string& request : std::vector<std::string>{
             R"({"_auth":{"init":{"setup_account":{"secret_clear":"x"},"setup_is_admin":true}}})",
             R"({"_auth":{"init":{"setup_account":{"user":"admin","secret_clear":7},"setup_is_admin":true}}})",
             R"({"_auth":{"init":{"setup_account":null,"unknown":true}}})",
             R"({"_auth":{"init":{"setup_account":null,"unlogged_access":"v+"}}})",
             R"({"_auth":{"user":"admin"}})",
             R"({"_auth":"init"})",
             R"({"_auth":{"init":{"setup_account":null}},"get":{"preset":null}})",
         }) {
        const Answer answer = Send(instance, request);
        // With exceptions off, an answer that is not JSON gives a discarded value for which
        // is_object() is false, so the check below reports the request instead of the test ending
        // in a throw.
        const nlohmann::json parsed = nlohmann::json::parse(answer.text, nullptr, false);
        EXPECT_TRUE(parsed.is_object() && parsed.size() == 1 && parsed.contains("ERROR") && parsed["ERROR"].is_string())
            << request << " → " << answer.text;
        EXPECT_EQ(answer.status, -1) << request;
    }
    // A byte comparison is enough to notice a rewrite even with unchanged settings, because a
    // set-up writes a new hash.
    EXPECT_EQ(FileText(File()), before);
    api_.ExitProcess(instance);
}

TEST_F(AccountRequestsTest, ADamagedFileIsLoggedAndReplacedByTheNextSetUp) {
    {
        // The inner block closes the stream, so the text is on disk before the instance starts and
        // reads it. The record is valid JSON but has a user and nothing to check a password
        // against.
        std::ofstream out(File(), std::ios::binary);
        out << R"({"version":1,"account":{"user":"admin"},"unlogged_access":"v"})";
    }
    TolvixInstance* instance = api_.InitProcess2(scratch_.Utf8().c_str(), nullptr);
    ASSERT_NE(instance, nullptr);
    bool warned = false;
    for (const auto& [severity, line] : LogCapture::Take()) {
        warned = warned || (severity == 3 && line.starts_with("no administrator account until the next set-up: ") &&
                            line.find("auth.json") != std::string::npos);
    }
    EXPECT_TRUE(warned);
    // Starting up must report the damage without repairing or deleting the file; replacing it is
    // left to the next set-up.
    EXPECT_EQ(FileText(File()), R"({"version":1,"account":{"user":"admin"},"unlogged_access":"v"})");

    ASSERT_EQ(Send(instance, LaterSetUp("neu")).text, R"({"_auth":"OK"})");
    const nlohmann::json stored = nlohmann::json::parse(FileText(File()));
    // The damaged record had no kdf, so finding one shows that a complete new record was written.
    EXPECT_EQ(stored["account"]["kdf"], "pbkdf2-sha256");
    api_.ExitProcess(instance);
}

}  // namespace
}  // namespace vdm::refengine::test
