/*
 * Runs a small HTTP and WebSocket server on loopback that tells its clients what they sent, with
 * one coroutine that accepts and one for each connection. The constructor binds a port, queues
 * Accept and starts the thread that runs io_. Accept passes each socket with its number to Echo,
 * which answers request after request until an error, a closing path or the end of a WebSocket.
 * The count of open connections rises in Accept and falls when Echo's frame goes, however it ends.
 */
#include "tests/vdm/server/echo_server.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

namespace vdm::server::stand_in {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
// Awaited calls give their error code as the first element of a tuple instead of throwing, so a
// connection that breaks just ends its coroutine with co_return.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

}  // namespace

asio::awaitable<void> EchoServer::Echo(tcp::socket socket, int connection) {
    // The destructor counts the connection out on each co_return, and also when the io_context
    // destroys the coroutine while it is suspended.
    struct Open {
        std::atomic<int>& count;
        ~Open() { --count; }
    } open{open_};
    const std::string number = std::to_string(connection);
    // Lives as long as the connection, because a read may bring in bytes that already belong to
    // the next request.
    beast::flat_buffer buffer;
    while (true) {
        http::request<http::string_body> request;
        auto [error, read] = co_await http::async_read(socket, buffer, request, kTuple);
        if (error) co_return;
        // The socket moves into the WebSocket stream, so there is no way back to the HTTP loop:
        // this branch leaves only through co_return.
        if (websocket::is_upgrade(request)) {
            websocket::stream<tcp::socket> ws(std::move(socket));
            auto [acceptError] = co_await ws.async_accept(request, kTuple);
            if (acceptError) co_return;
            while (true) {
                beast::flat_buffer message;
                auto [readError, length] = co_await ws.async_read(message, kTuple);
                if (readError) co_return;
                // Sends the answer as text or binary, as the message came.
                ws.text(ws.got_text());
                auto [writeError, written] = co_await ws.async_write(message.data(), kTuple);
                if (writeError) co_return;
            }
        }
        if (request.target() == "/close") {
            // An answer without length or chunks: it ends where the connection does.
            const std::string raw =
                "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nX-Connection: " + number + "\r\n\r\nuntil the end";
            co_await asio::async_write(socket, asio::buffer(raw), kTuple);
            co_return;
        }
        if (request.target() == "/chunked") {
            http::response<http::empty_body> head(http::status::ok, 11);
            head.chunked(true);
            head.set("X-Connection", number);
            http::response_serializer<http::empty_body> serializer(head);
            // Only the head goes out here. The pieces follow as separate writes, and the last,
            // empty chunk tells the client that the body is complete.
            auto [headError, headWritten] = co_await http::async_write_header(socket, serializer, kTuple);
            if (headError) co_return;
            for (const std::string piece : {"first ", "second ", "third"}) {
                auto [pieceError, pieceWritten] =
                    co_await asio::async_write(socket, http::make_chunk(asio::buffer(piece)), kTuple);
                if (pieceError) co_return;
            }
            auto [lastError, lastWritten] = co_await asio::async_write(socket, http::make_chunk_last(), kTuple);
            if (lastError) co_return;
            continue;
        }
        // An array of name and value pairs and not an object, as it keeps the order of the headers
        // and those sent more than once.
        nlohmann::json headers = nlohmann::json::array();
        for (const auto& field : request) {
            headers.push_back({std::string(field.name_string()), std::string(field.value())});
        }
        const nlohmann::json seen{{"method", std::string(request.method_string())},
                                  {"target", std::string(request.target())},
                                  {"headers", headers},
                                  {"body", request.body()}};
        http::response<http::string_body> response(http::status::ok, 11, seen.dump());
        response.set(http::field::content_type, "application/json");
        response.set("X-Engine", "echo");
        response.set("X-Connection", number);
        // Turned off for "/last", which puts "Connection: close" into the answer. "/drop" is left
        // out here on purpose, so its answer gives no sign of the closing that follows.
        response.keep_alive(request.keep_alive() && request.target() != "/last");
        response.prepare_payload();
        auto [writeError, written] = co_await http::async_write(socket, response, kTuple);
        if (writeError || !response.keep_alive() || request.target() == "/drop") co_return;
    }
}

asio::awaitable<void> EchoServer::Accept() {
    while (true) {
        auto [error, socket] = co_await acceptor_.async_accept(kTuple);
        if (error) co_return;
        ++open_;
        asio::co_spawn(acceptor_.get_executor(), Echo(std::move(socket), ++accepted_), asio::detached);
    }
}

EchoServer::EchoServer() {
    const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), 0);
    acceptor_.open(endpoint.protocol());
    acceptor_.bind(endpoint);
    acceptor_.listen();
    // The endpoint asks for port 0, for which the system picks a free one, so the real number is
    // known only after the bind.
    port_ = acceptor_.local_endpoint().port();
    // Queued before the thread starts, since run() returns at once when it finds no work.
    asio::co_spawn(io_, Accept(), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
}

EchoServer::~EchoServer() {
    // Coroutines still suspended after the stop are destroyed with io_, when the thread has been
    // joined and nothing can resume them.
    io_.stop();
    thread_.join();
}

std::uint16_t UnusedPort() {
    asio::io_context io;
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    return acceptor.local_endpoint().port();
}

}  // namespace vdm::server::stand_in
