/*
 * Answers the web server's HTTP requests from plain structs, without touching a socket. AnswerHttp
 * strips the query from the target, picks the route by path and then checks the method where the
 * route has one. Log-in and log-out work on the instance's account store and carry its session
 * token in a cookie whose name contains the port. The session and health routes read that cookie
 * back to find the caller's access.
 */
#include "reference/engine/web/http_routes.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "reference/engine/engine_log.h"
#include "reference/engine/instance.h"
#include "reference/engine/web/engine_page.h"

namespace vdm::refengine {
namespace {

constexpr std::string_view kJson = "application/json";

// The page is inline HTML, CSS and script talking to its own origin only.
constexpr std::string_view kPagePolicy =
    "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; img-src data:; "
    "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'self'";

HttpAnswer Json(unsigned status, const nlohmann::json& body) { return {status, std::string(kJson), body.dump(), {}}; }

HttpAnswer MethodNotAllowed(std::string_view allowed) {
    HttpAnswer answer = Json(405, {{"ERROR", "method not allowed"}});
    answer.headers.emplace_back("Allow", allowed);
    return answer;
}

// The prefix the reverse proxy serves us under, when it is a plain path that fits in a cookie.
std::string CookiePath(std::string_view forwardedPrefix) {
    // A prefix that fails a test falls back to /, which still covers the page, only with a wider
    // path. A semicolon, for example, would end the Path attribute and let the rest be read as
    // another one.
    if (forwardedPrefix.empty() || forwardedPrefix.front() != '/' || forwardedPrefix.size() > 200) {
        return "/";
    }
    for (const char c : forwardedPrefix) {
        // Bytes from 0x80 up are negative where char is signed and are caught by the first
        // comparison; where it is unsigned the second one catches them.
        if (c <= ' ' || c >= 0x7f || c == ';' || c == ',' || c == '"' || c == '\\') {
            return "/";
        }
    }
    return std::string(forwardedPrefix);
}

// Value T on HTTPS port 8080 with prefix /a gives vdm_session_8080=T; HttpOnly; SameSite=Strict;
// Path=/a; Secure. Log-in and log-out both have to build the cookie here, because a browser
// replaces a cookie only when name and path match.
std::string SessionCookie(const HttpListener& listener, std::string_view value, std::string_view forwardedPrefix,
                          bool clear) {
    std::string cookie = SessionCookieName(listener.port) + "=" + std::string(value) +
                         "; HttpOnly; SameSite=Strict; Path=" + CookiePath(forwardedPrefix);
    if (listener.secure) {
        cookie += "; Secure";
    }
    if (clear) {
        cookie += "; Max-Age=0";
    }
    return cookie;
}

std::string_view AccessName(Access access) {
    switch (access) {
        case Access::Admin:
            return "admin";
        case Access::Read:
            return "read";
        case Access::None:
            break;
    }
    return "none";
}

HttpAnswer Page() {
    HttpAnswer answer{200, "text/html; charset=utf-8", std::string(EnginePage()), {}};
    answer.headers.emplace_back("Content-Security-Policy", kPagePolicy);
    answer.headers.emplace_back("Referrer-Policy", "no-referrer");
    return answer;
}

HttpAnswer Login(Instance& instance, const HttpListener& listener, const HttpRequest& request) {
    // Text that is not JSON parses to a discarded value instead of throwing. That is not an object
    // either, so it ends in the same 400 as a missing or non-text field.
    const nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
    const auto user = body.is_object() ? body.find("user") : body.end();
    const auto password = body.is_object() ? body.find("password") : body.end();
    if (!body.is_object() || user == body.end() || password == body.end() || !user->is_string() ||
        !password->is_string()) {
        return Json(400, {{"ERROR", "log-in needs {\"user\":\"…\",\"password\":\"…\"}"}});
    }
    const LoginResult result = instance.Accounts().Login(user->get<std::string>(), password->get<std::string>());
    switch (result.status) {
        case LoginResult::Status::LoggedIn: {
            HttpAnswer answer = Json(200, {{"login", "OK"}});
            answer.headers.emplace_back("Set-Cookie",
                                        SessionCookie(listener, result.sessionToken, request.forwardedPrefix, false));
            Log(LogSeverity::info, "web log-in of " + user->get<std::string>());
            return answer;
        }
        case LoginResult::Status::Throttled: {
            HttpAnswer answer = Json(429, {{"ERROR", "too many failed log-ins, try again later"}});
            // At least 1, so that a remaining wait of 0 does not invite an immediate retry.
            answer.headers.emplace_back("Retry-After", std::to_string(std::max<long long>(1, result.retryAfter.count())));
            return answer;
        }
        case LoginResult::Status::Refused:
            break;
    }
    Log(LogSeverity::warn, "web log-in refused for " + user->get<std::string>());
    return Json(401, {{"ERROR", "wrong user or password"}});
}

HttpAnswer Logout(Instance& instance, const HttpListener& listener, const HttpRequest& request) {
    // Without a session there is nothing to end, but the answer is still 200 and clears the
    // cookie, so a second log-out succeeds as well.
    if (const std::string token = SessionToken(request.cookies, listener.port); !token.empty()) {
        instance.Accounts().Logout(token);
    }
    HttpAnswer answer = Json(200, {{"logout", "OK"}});
    answer.headers.emplace_back("Set-Cookie", SessionCookie(listener, "", request.forwardedPrefix, true));
    return answer;
}

}  // namespace

std::string_view TargetPath(std::string_view target) { return target.substr(0, target.find_first_of("?#")); }

std::string SessionCookieName(uint16_t port) { return "vdm_session_" + std::to_string(port); }

std::string SessionToken(std::string_view cookies, uint16_t port) {
    const std::string name = SessionCookieName(port);
    while (!cookies.empty()) {
        const size_t end = cookies.find(';');
        std::string_view pair = cookies.substr(0, end);
        cookies = end == std::string_view::npos ? std::string_view{} : cookies.substr(end + 1);
        while (!pair.empty() && pair.front() == ' ') {
            pair.remove_prefix(1);
        }
        // The = right after the name keeps ports apart: for port 80, vdm_session_8080=T starts
        // with vdm_session_80 but has an 8 in that place. The first match wins, and an empty value
        // looks the same as no cookie.
        if (pair.size() > name.size() && pair.starts_with(name) && pair[name.size()] == '=') {
            std::string_view value = pair.substr(name.size() + 1);
            while (!value.empty() && value.back() == ' ') {
                value.remove_suffix(1);
            }
            return std::string(value);
        }
    }
    return {};
}

Access AccessFromCookies(const Instance& instance, std::string_view cookies, uint16_t port) {
    return instance.Accounts().AccessFor(SessionToken(cookies, port));
}

bool IsSlowRequest(const HttpRequest& request) {
    // Has to name the same route as the log-in in AnswerHttp; a GET on /login is just a 405 and
    // needs no password hash.
    return request.method == "POST" && TargetPath(request.target) == "/login";
}

HttpAnswer AnswerHttp(Instance& instance, const HttpListener& listener, const HttpRequest& request) {
    const std::string_view path = TargetPath(request.target);
    const std::string_view method = request.method;
    if (path == "/") {
        return method == "GET" ? Page() : MethodNotAllowed("GET");
    }
    if (path == "/login") {
        return method == "POST" ? Login(instance, listener, request) : MethodNotAllowed("POST");
    }
    if (path == "/logout") {
        return method == "POST" ? Logout(instance, listener, request) : MethodNotAllowed("POST");
    }
    if (path == "/session") {
        if (method != "GET") {
            return MethodNotAllowed("GET");
        }
        // Having no access is an ordinary answer here, "none" with status 200, whereas /health
        // refuses it with 401.
        const Access access = AccessFromCookies(instance, request.cookies, listener.port);
        return Json(200, {{"access", AccessName(access)}, {"account", instance.Accounts().HasAccount()}});
    }
    if (path == "/health") {
        if (method != "GET") {
            return MethodNotAllowed("GET");
        }
        if (AccessFromCookies(instance, request.cookies, listener.port) == Access::None) {
            return Json(401, {{"ERROR", "log-in required"}});
        }
        // health may be unset, and calling an empty std::function throws.
        return {200, std::string(kJson), listener.health ? listener.health() : "{}", {}};
    }
    if (path == kWsCloudPath) {
        // Status 426 goes with an Upgrade header that names the protocol to switch to; the method
        // does not matter on this path.
        HttpAnswer answer = Json(426, {{"ERROR", "wscloud is a WebSocket"}});
        answer.headers.emplace_back("Upgrade", "websocket");
        return answer;
    }
    return Json(404, {{"ERROR", "not found"}});
}

}  // namespace vdm::refengine
