// A stand-in for a device's engine web server: it answers every HTTP request with the request
// line and headers it got as JSON, and echoes the messages of a WebSocket opened on it. "/chunked"
// answers in chunks, "/close" without a length, closing the connection after the body.
//
// Threads: one io_context run by one thread of its own; construct and destroy on the test's thread.
#pragma once

#pragma GCC diagnostic ignored "-Wnull-dereference"

#include <cstdint>
#include <memory>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace vdm::server::stand_in {

class EchoServer {
public:
    EchoServer();
    ~EchoServer();  // drops every connection
    EchoServer(const EchoServer&) = delete;
    EchoServer& operator=(const EchoServer&) = delete;

    std::uint16_t Port() const noexcept { return port_; }

private:
    boost::asio::io_context io_{1};
    boost::asio::ip::tcp::acceptor acceptor_{io_};
    std::uint16_t port_ = 0;
    std::thread thread_;
};

// A port on 127.0.0.1 that nothing listens on (it was free a moment ago).
std::uint16_t UnusedPort();

}  // namespace vdm::server::stand_in
