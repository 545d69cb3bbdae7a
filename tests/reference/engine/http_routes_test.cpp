// The web server's HTTP answers without sockets: routes, log-in with the real account store,
// the session cookie and what it grants.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "reference/engine/instance.h"
#include "reference/engine/web/http_routes.h"
#include "tests/reference/engine/engine_library.h"

namespace vdm::refengine::test {
namespace {

using nlohmann::json;

constexpr uint16_t kPort = 8123;
const std::string kPassword = "correct horse";

// Takes the first header whose name matches exactly, case included. A missing header and an empty
// one both give "", which the tests use to assert that a header is absent.
std::string HeaderOf(const HttpAnswer& answer, const std::string& name) {
    for (const auto& [key, value] : answer.headers) {
        if (key == name) {
            return value;
        }
    }
    return {};
}

// The attributes of a Set-Cookie value, split at "; ".
std::vector<std::string> CookieParts(const std::string& cookie) {
    std::vector<std::string> parts;
    size_t start = 0;
    // With <= an empty cookie still yields one empty part, so callers may use front() without a
    // check. "n=v; Path=/" gives "n=v" at start 0, then "Path=/" at start 5, where no separator is
    // left and the loop breaks.
    while (start <= cookie.size()) {
        const size_t end = cookie.find("; ", start);
        parts.push_back(cookie.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) {
            break;
        }
        start = end + 2;
    }
    return parts;
}

// Compares whole parts, not substrings: "Path=/" does not match "Path=/dev/7/".
bool HasPart(const std::vector<std::string>& parts, const std::string& part) {
    return std::find(parts.begin(), parts.end(), part) != parts.end();
}

// Each test gets a fresh Instance in its own folder and calls AnswerHttp directly, so no port is
// opened; kPort matters just for the name of the session cookie. No account exists until a test
// calls SetUpAccount.
class HttpRoutesTest : public ::testing::Test {
protected:
    void SetUp() override {
        instance_ = Instance::Create(scratch_.Utf8(), nullptr, {480, 1, 48000});
        ASSERT_NE(instance_, nullptr);
        listener_.port = kPort;
        // A fixed body lets the routing test compare the /health answer literally.
        listener_.health = [] { return std::string(R"({"http":true})"); };
    }

    // `visitors`: the visitor access the set-up grants ("" for none).
    void SetUpAccount(const std::string& visitors) {
        const json setup{{"init",
                          {{"setup_account", {{"user", "admin"}, {"secret_clear", kPassword}}},
                           {"setup_is_admin", true},
                           {"unlogged_access", visitors}}}};
        // An empty string is the success result of the account store, so any error text fails the
        // test and is printed.
        ASSERT_EQ(instance_->Accounts().HandleAuthRequest(setup), "");
    }

    HttpAnswer Ask(std::string_view method, std::string_view target, std::string_view body = {},
                   std::string_view cookies = {}, std::string_view prefix = {}) {
        // The request takes cookies and prefix before the body, while Ask takes the body first.
        // All of these are string views, so a swap would compile without complaint.
        return AnswerHttp(*instance_, listener_, {method, target, cookies, prefix, body});
    }

    // The user is fixed to "admin", the name SetUpAccount registers; tests vary the password and
    // the forwarded prefix.
    HttpAnswer LogIn(const std::string& password, std::string_view prefix = {}) {
        return Ask("POST", "/login", json{{"user", "admin"}, {"password", password}}.dump(), {}, prefix);
    }

    // "name=value" of the session cookie a log-in set.
    static std::string CookieOf(const HttpAnswer& answer) { return CookieParts(HeaderOf(answer, "Set-Cookie")).front(); }

    // A reply without "access" gives "?", which equals none of the expected levels, so the
    // comparison in the calling test fails instead of throwing.
    std::string SessionAccess(std::string_view cookies) {
        const HttpAnswer answer = Ask("GET", "/session", {}, cookies);
        EXPECT_EQ(answer.status, 200u);
        return json::parse(answer.body).value("access", "?");
    }

    // Declared before instance_, so it is destroyed after it: the folder is removed once the
    // instance that was created on it has gone.
    ScratchFolder scratch_;
    std::unique_ptr<Instance> instance_;
    HttpListener listener_;
};

// Runs without an account, when visitors may read, so the 200 rows need no cookie. An unknown path
// gives 404 whatever the method, as the DELETE row shows; 405 is for known paths and names the
// accepted method in Allow.
TEST_F(HttpRoutesTest, PathsAndMethodsAreRouted) {
    struct Case {
        std::string method;
        std::string target;
        unsigned status;
        std::string allow;  // for 405
    };
    const std::vector<Case> cases{
        {"GET", "/", 200, ""},
        {"GET", "/?reload=1", 200, ""},
        {"POST", "/", 405, "GET"},
        {"GET", "/login", 405, "POST"},
        {"GET", "/logout", 405, "POST"},
        {"POST", "/session", 405, "GET"},
        {"GET", "/session?x=1", 200, ""},
        {"GET", "/health", 200, ""},
        {"GET", "/wscloud", 426, ""},
        {"GET", "/index.html", 404, ""},
        {"GET", "/dev/1/", 404, ""},
        {"GET", "//", 404, ""},
        {"DELETE", "/nothing", 404, ""},
    };
    for (const Case& c : cases) {
        const HttpAnswer answer = Ask(c.method, c.target);
        EXPECT_EQ(answer.status, c.status) << c.method << " " << c.target;
        EXPECT_EQ(HeaderOf(answer, "Allow"), c.allow) << c.method << " " << c.target;
        // Successful answers and anything at "/" skip the JSON check, since the page is HTML. The
        // error answers of the other paths must have a JSON body.
        if (c.status != 200 || TargetPath(c.target) == "/") {
            continue;
        }
        // With exceptions switched off, parse returns a discarded value for bad input, so a
        // non-JSON body becomes a test failure with the target named.
        EXPECT_FALSE(json::parse(answer.body, nullptr, false).is_discarded()) << c.target << ": JSON expected";
    }
    const HttpAnswer page = Ask("GET", "/");
    EXPECT_EQ(page.contentType, "text/html; charset=utf-8");
    EXPECT_NE(page.body.find("FULL BYPASS"), std::string::npos);
    // The WebSocket address is resolved against the page's own location: served under /dev/7/ it
    // becomes /dev/7/wscloud, which keeps it working behind a proxy prefix.
    EXPECT_NE(page.body.find(R"(new URL("wscloud", location.href))"), std::string::npos);
    // Self-contained: no address of another origin, no absolute path that a proxy prefix would break.
    for (const std::string outside : {"http://", "https://", "src=\"/", "href=\"/", "fetch(\"/"}) {
        EXPECT_EQ(page.body.find(outside), std::string::npos) << outside;
    }
    EXPECT_NE(HeaderOf(page, "Content-Security-Policy").find("connect-src 'self'"), std::string::npos);
    EXPECT_EQ(Ask("GET", "/health").body, R"({"http":true})");
}

// Follows one session from refusal through log-in to log-out. Visitors have "read" here, so a
// cookie that grants nothing shows up as "read" and a valid one as "admin".
TEST_F(HttpRoutesTest, LogInSetsTheSessionCookieThatGrantsAdministration) {
    SetUpAccount("v");
    EXPECT_EQ(SessionAccess(""), "read");

    const HttpAnswer refused = LogIn("wrong");
    EXPECT_EQ(refused.status, 401u);
    EXPECT_EQ(json::parse(refused.body), (json{{"ERROR", "wrong user or password"}}));
    EXPECT_EQ(HeaderOf(refused, "Set-Cookie"), "");

    const HttpAnswer loggedIn = LogIn(kPassword, "/dev/7/");
    ASSERT_EQ(loggedIn.status, 200u);
    EXPECT_EQ(json::parse(loggedIn.body), (json{{"login", "OK"}}));
    const std::vector<std::string> parts = CookieParts(HeaderOf(loggedIn, "Set-Cookie"));
    EXPECT_TRUE(parts.front().starts_with(SessionCookieName(kPort) + "=")) << parts.front();
    // The first part is the cookie name, one "=" and a token of 64 characters.
    EXPECT_EQ(parts.front().size(), SessionCookieName(kPort).size() + 1 + 64);
    EXPECT_TRUE(HasPart(parts, "HttpOnly"));
    EXPECT_TRUE(HasPart(parts, "SameSite=Strict"));
    EXPECT_TRUE(HasPart(parts, "Path=/dev/7/"));
    EXPECT_FALSE(HasPart(parts, "Secure"));  // plain HTTP

    const std::string cookie = parts.front();
    // The session cookie stands between two others, as a browser would send it, and must still be
    // found.
    EXPECT_EQ(SessionAccess("theme=dark; " + cookie + "; lang=en"), "admin");
    EXPECT_EQ(json::parse(Ask("GET", "/session", {}, cookie).body), (json{{"access", "admin"}, {"account", true}}));
    // The cookie of another port, or a forged token, grants nothing more than a visitor has.
    EXPECT_EQ(SessionAccess(SessionCookieName(kPort + 1) + cookie.substr(cookie.find('='))), "read");
    EXPECT_EQ(SessionAccess(SessionCookieName(kPort) + "=" + std::string(64, '0')), "read");

    // Log-out uses the same prefix as the log-in, because a browser replaces a cookie only when
    // its path matches too; Max-Age=0 then deletes it.
    const HttpAnswer loggedOut = Ask("POST", "/logout", {}, cookie, "/dev/7/");
    EXPECT_EQ(loggedOut.status, 200u);
    const std::vector<std::string> cleared = CookieParts(HeaderOf(loggedOut, "Set-Cookie"));
    EXPECT_EQ(cleared.front(), SessionCookieName(kPort) + "=");
    EXPECT_TRUE(HasPart(cleared, "Max-Age=0"));
    EXPECT_TRUE(HasPart(cleared, "Path=/dev/7/"));
    // Sending the old cookie again shows that log-out ends the session on the server, not just in
    // the browser.
    EXPECT_EQ(SessionAccess(cookie), "read");
}

// The prefix goes into a Set-Cookie header, where ";" would start a new attribute and a line break
// a new header. Prefixes with such characters, without a leading slash or far too long (301
// characters in the last row) fall back to "/", and the log-in itself still succeeds.
TEST_F(HttpRoutesTest, CookiePathIsTheForwardedPrefixOnlyWhenItIsAPlainPath) {
    SetUpAccount("");
    struct Case {
        std::string prefix;
        std::string path;
    };
    const std::vector<Case> cases{
        {"", "/"},
        {"/dev/3/", "/dev/3/"},
        {"/dev/3", "/dev/3"},
        {"dev/3/", "/"},
        {"/dev/3/; Domain=example.org", "/"},
        {"/a,b", "/"},
        {"/a b", "/"},
        {"/a\r\nSet-Cookie: x=1", "/"},
        {"/" + std::string(300, 'a'), "/"},
    };
    for (const Case& c : cases) {
        const HttpAnswer answer = LogIn(kPassword, c.prefix);
        ASSERT_EQ(answer.status, 200u) << c.prefix;
        EXPECT_TRUE(HasPart(CookieParts(HeaderOf(answer, "Set-Cookie")), "Path=" + c.path)) << c.prefix;
    }
}

TEST_F(HttpRoutesTest, HttpsCookiesAreSecure) {
    SetUpAccount("");
    // The listener is passed with every request, so setting the flag after SetUp is enough. The
    // log-out answer must carry Secure as well, even when no session cookie was sent.
    listener_.secure = true;
    EXPECT_TRUE(HasPart(CookieParts(HeaderOf(LogIn(kPassword), "Set-Cookie")), "Secure"));
    EXPECT_TRUE(HasPart(CookieParts(HeaderOf(Ask("POST", "/logout"), "Set-Cookie")), "Secure"));
}

// Covers an empty body, form encoding, JSON that is not an object, a missing password and fields
// of the wrong type. All give 400, in contrast to the 401 of a well-formed but wrong log-in.
TEST_F(HttpRoutesTest, BadLogInRequestsAreRefusedWithoutAnAttempt) {
    SetUpAccount("");
    for (const std::string body : {"", "user=admin&password=x", "[]", R"({"user":"admin"})",
                                   R"({"user":1,"password":"x"})", R"({"user":"admin","password":null})"}) {
        const HttpAnswer answer = Ask("POST", "/login", body);
        EXPECT_EQ(answer.status, 400u) << body;
        EXPECT_TRUE(json::parse(answer.body).contains("ERROR")) << body;
    }
    // None of them counted as a failure: the right password still gets in at once.
    EXPECT_EQ(LogIn(kPassword).status, 200u);
}

TEST_F(HttpRoutesTest, RepeatedFailuresAreThrottledWithRetryAfter) {
    SetUpAccount("");
    HttpAnswer answer;
    int attempts = 0;
    // Guesses until the answer is no longer 401. The bound of 20 keeps the loop finite if
    // throttling never starts; the status is then still 401 and the assertion below stops the
    // test.
    do {
        answer = LogIn("guess " + std::to_string(attempts));
        ++attempts;
    } while (answer.status == 401 && attempts < 20);
    ASSERT_EQ(answer.status, 429u) << "after " << attempts << " attempts";
    // At least two attempts means that the first wrong password got a plain 401 and was not
    // throttled at once.
    EXPECT_GE(attempts, 2);
    EXPECT_GE(std::stoi(HeaderOf(answer, "Retry-After")), 1);
    EXPECT_TRUE(json::parse(answer.body).contains("ERROR"));
    // The right password waits out the delay too.
    EXPECT_EQ(LogIn(kPassword).status, 429u);
}

TEST_F(HttpRoutesTest, VisitorAccessFollowsTheAccountSetUp) {
    // No account: everyone reads, log-in is impossible.
    EXPECT_EQ(json::parse(Ask("GET", "/session").body), (json{{"access", "read"}, {"account", false}}));
    // Without an account the answer is the same 401 as for a wrong password. This one refusal must
    // not delay the log-in further down, which has to deliver a cookie.
    EXPECT_EQ(LogIn(kPassword).status, 401u);

    // An account without visitor access: nothing without log-in, health included.
    SetUpAccount("");
    EXPECT_EQ(json::parse(Ask("GET", "/session").body), (json{{"access", "none"}, {"account", true}}));
    EXPECT_EQ(Ask("GET", "/health").status, 401u);
    const std::string cookie = CookieOf(LogIn(kPassword));
    EXPECT_EQ(Ask("GET", "/health", {}, cookie).status, 200u);
    // The page itself is public: it carries the log-in form.
    EXPECT_EQ(Ask("GET", "/").status, 200u);
}

TEST_F(HttpRoutesTest, SessionTokenIsReadFromTheCookieOfThisPortOnly) {
    const std::string name = SessionCookieName(8080);
    struct Case {
        std::string cookies;
        std::string token;
    };
    // The name must match in full: one more character before or after it (port 8080 against a name
    // ending in 80800) is a different cookie. Spaces around a pair are trimmed, and a name without
    // a value gives an empty token.
    const std::vector<Case> cases{
        {"", ""},
        {name + "=abc", "abc"},
        {"a=1; " + name + "=abc; b=2", "abc"},
        {"a=1;" + name + "=abc ;b=2", "abc"},
        {name + "0=abc", ""},
        {"x" + name + "=abc", ""},
        {name + "=", ""},
        {name, ""},
        {SessionCookieName(8081) + "=abc", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SessionToken(c.cookies, 8080), c.token) << c.cookies;
    }
    // The path ends at the first "?", so slashes and "#" in the query do not affect routing.
    EXPECT_EQ(TargetPath("/session?x=/login#top"), "/session");
}

}  // namespace
}  // namespace vdm::refengine::test
