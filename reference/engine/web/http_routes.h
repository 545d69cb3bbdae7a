// The web server's HTTP answers, without sockets:
//   GET  /         the page
//   POST /login    {"user":"…","password":"…"} → 200 {"login":"OK"} and the session cookie,
//                  401 {"ERROR":"wrong user or password"}, 429 with Retry-After
//   POST /logout   ends the session, clears the cookie
//   GET  /session  {"access":"admin"|"read"|"none","account":true|false}
//   GET  /health   the server's health (what Webserver_GetAppHealth gives)
//   /wscloud       the WebSocket (only as an upgrade)
// Everything else is 404. Paths are the same behind the manager's reverse proxy, which strips its
// prefix and names it in X-Forwarded-Prefix: the session cookie's Path then is that prefix.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "reference/engine/auth/account_store.h"

namespace vdm::refengine {

class Instance;

// What a listener knows about itself.
struct HttpListener {
    uint16_t port = 0;
    bool secure = false;                // HTTPS: the session cookie gets Secure
    std::function<std::string()> health;  // the health JSON
};

struct HttpRequest {
    std::string_view method;
    std::string_view target;  // path and query
    std::string_view cookies;  // the Cookie header
    std::string_view forwardedPrefix;  // X-Forwarded-Prefix
    std::string_view body;
};

struct HttpAnswer {
    unsigned status = 200;
    std::string contentType;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;  // besides Content-Type
};

// Paths without the query.
inline constexpr std::string_view kWsCloudPath = "/wscloud";

// The path part of a target.
std::string_view TargetPath(std::string_view target);

// The session cookie's name for a listener: one per port, so that two engines on the same host
// keep their sessions apart.
std::string SessionCookieName(uint16_t port);
// The value of the session cookie in a Cookie header, or "".
std::string SessionToken(std::string_view cookies, uint16_t port);
// The access a Cookie header gives.
Access AccessFromCookies(const Instance& instance, std::string_view cookies, uint16_t port);

// True for requests that take long to answer (a log-in hashes the password slowly): the server
// answers them away from its network thread.
bool IsSlowRequest(const HttpRequest& request);

HttpAnswer AnswerHttp(Instance& instance, const HttpListener& listener, const HttpRequest& request);

}  // namespace vdm::refengine
