// A stand-in for a device's engine web server: it answers every HTTP request with the request
// line and headers it got as JSON, and echoes the messages of a WebSocket opened on it. "/chunked"
// answers in chunks, "/close" without a length, closing the connection after the body, "/last"
// with "Connection: close" and closes, "/drop" like any other path but closes the connection
// after the answer without saying so. Every answer names the connection it went on in
// "X-Connection" (its number, counted from 1 per server).
//
// Threads: one io_context run by one thread of its own; construct and destroy on the test's
// thread; OpenConnections from any thread.
#pragma once

#pragma GCC diagnostic ignored "-Wnull-dereference"

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include <boost/asio/awaitable.hpp>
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
    // Connections accepted and not yet ended on the server's side.
    int OpenConnections() const noexcept { return open_.load(); }

private:
    boost::asio::awaitable<void> Accept();
    boost::asio::awaitable<void> Echo(boost::asio::ip::tcp::socket socket, int connection);

    // Before the io_context: the tasks it still holds when it goes count down here.
    std::atomic<int> open_{0};
    int accepted_ = 0;  // the server's thread
    boost::asio::io_context io_{1};
    boost::asio::ip::tcp::acceptor acceptor_{io_};
    std::uint16_t port_ = 0;
    std::thread thread_;
};

// A port on 127.0.0.1 that nothing listens on (it was free a moment ago).
std::uint16_t UnusedPort();

}  // namespace vdm::server::stand_in
