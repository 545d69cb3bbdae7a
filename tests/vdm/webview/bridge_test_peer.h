// Both ends of browser mode's bridge for tests, over real loopback sockets: a small HTTP server
// that hands "/_bridge" upgrade requests to the window's hook (as the manager's server does), and
// a page's side of the WebSocket.
//
// Threads: the server runs its own two threads; a client is used by one test thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include "vdm/webview/bridge_upgrade.h"

namespace vdm::test {

class BridgeServer {
public:
    BridgeServer();  // listens on 127.0.0.1, a port of the system's choice
    ~BridgeServer();
    BridgeServer(const BridgeServer&) = delete;
    BridgeServer& operator=(const BridgeServer&) = delete;

    std::uint16_t Port() const noexcept { return port_; }
    // Starts serving; every request for "/_bridge" goes to `hook`; "/" (any query) gets `page()`
    // as HTML when there is one; others get 404.
    void Serve(webview::BridgeUpgrade hook, std::function<std::string()> page = {});

private:
    void Accept();

    boost::asio::io_context context_;
    boost::asio::ip::tcp::acceptor acceptor_;
    std::uint16_t port_ = 0;
    webview::BridgeUpgrade hook_;
    std::function<std::string()> page_;
    std::vector<std::thread> threads_;
};

struct ClientHeaders {
    std::string host;                   // empty: 127.0.0.1:<port>
    std::optional<std::string> origin;  // none: no Origin header
};

class BridgeClient {
public:
    BridgeClient(std::uint16_t port, ClientHeaders headers = {});
    ~BridgeClient();
    BridgeClient(const BridgeClient&) = delete;
    BridgeClient& operator=(const BridgeClient&) = delete;

    // The upgrade; the HTTP status of the answer (101 when upgraded).
    unsigned Handshake();
    // After a refused handshake: whether the server sent anything more before closing.
    bool AnythingMoreBeforeClose();

    void Send(const std::string& text);
    // The next message, or nothing once the connection has ended.
    std::optional<std::string> Receive();

    // Handshake, token, and the function list the manager sends back.
    std::vector<std::string> Open(const std::string& token);
    // One call, answered: {"value":...} or {"error":...} (the id checked and removed). Pushes
    // arriving meanwhile are kept for Pushes().
    nlohmann::json Call(const std::string& name, const nlohmann::json& arguments = nlohmann::json::array());
    // Sends a call without waiting; returns its id.
    std::int64_t SendCall(const std::string& name, const nlohmann::json& arguments = nlohmann::json::array());
    // The next message that is no push, or a push taken out of the kept ones first (NextPush).
    nlohmann::json NextAnswer();
    nlohmann::json NextPush();

private:
    boost::asio::io_context context_;
    boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws_;
    std::uint16_t port_;
    ClientHeaders headers_;
    std::int64_t nextId_ = 1;
    std::vector<nlohmann::json> pushes_;
};

}  // namespace vdm::test
