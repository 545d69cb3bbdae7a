// The manager's HTTP server on the loopback interface: the page, its static files, the device
// proxy "/dev/:devid/*any" (HTTP and WebSocket) and the hand-over of "/_bridge" connections.
//
// Threads: a ServerHandler owns one io_context and the one thread that runs it; every
// connection is a coroutine on that thread, so the handlers, the connection set and the proxy's
// sockets are only touched there. Close and the destructor may be called from any other thread
// (never from the server's own thread, e.g. inside the bridge callback). The device manager is
// called from the server's thread (it locks its own list).
#pragma once

// Asio's inlined code trips the null-dereference analysis at -O2 wherever it is used; the warning
// says nothing about the code that includes this header.
#pragma GCC diagnostic ignored "-Wnull-dereference"

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "tools/ginutils/static_files.h"
#include "vdm/app/product_info.h"
#include "vdm/devices/device_manager.h"
#include "vdm/server/data_provider.h"

namespace vdm::server {

// Takes over a connection whose request asked for "/_bridge" (query ignored) before any answer
// was written; runs on the server's thread and must not block it for long. The socket belongs to
// the server's io_context: the bridge ends what it runs on it before the server is closed (what
// is left then is dropped with the io_context).
using BridgeUpgrade = std::function<void(boost::asio::ip::tcp::socket socket,
                                         boost::beast::http::request<boost::beast::http::string_body> request)>;

struct ServerSettings {
    app::ProductInfo product;  // Title already filled
    bool elevated = false;
    std::string theme;  // from the configuration file at start
    int refreshRate = 0;
    // Non-empty: inserted as the first <script> of the rendered page's <head> ("</" escaped).
    std::string pageStartScript;
    BridgeUpgrade bridge;  // empty: "/_bridge" is an unknown path
    // The catalogue's loaded processing libraries and plugins, as the main flow listed them.
    std::vector<LibraryInfo> processes;
    std::vector<LibraryInfo> plugins;
    // The pages' files; empty: the table built into the program.
    std::span<const ginutils::EmbeddedFile> files;
};

// An open TCP listener on 127.0.0.1 with a port chosen by the system, with the io_context its
// server will run on. Move-only; RunServer takes it over.
class Listener {
public:
    Listener(Listener&&) noexcept;
    Listener& operator=(Listener&&) noexcept;
    ~Listener();

    std::string Address() const;  // "127.0.0.1:<port>"
    std::uint16_t Port() const noexcept { return port_; }

private:
    friend std::expected<Listener, std::string> OpenLoopbackListener();
    friend class ServerHandler;
    Listener();

    std::unique_ptr<boost::asio::io_context> io_;
    std::unique_ptr<boost::asio::ip::tcp::acceptor> acceptor_;
    std::uint16_t port_ = 0;
};

std::expected<Listener, std::string> OpenLoopbackListener();

class ServerHandler {
public:
    class Impl;

    explicit ServerHandler(std::unique_ptr<Impl> impl);
    ~ServerHandler();  // closes
    ServerHandler(const ServerHandler&) = delete;
    ServerHandler& operator=(const ServerHandler&) = delete;

    // Stops accepting, drops every open connection at once (proxied WebSockets too) and returns
    // when every connection's task has ended and the server's thread has left. Idempotent.
    void Close();
    std::string Address() const;
    std::uint16_t Port() const noexcept;

private:
    std::unique_ptr<Impl> impl_;
};

// Builds the page data, loads the built-in files and the templates (an error names what is
// damaged), and starts serving on the server's own thread.
std::expected<std::unique_ptr<ServerHandler>, std::string> RunServer(Listener listener,
                                                                     devices::DeviceManager& devices,
                                                                     ServerSettings settings);

}  // namespace vdm::server
