// The device proxy: one connection to the device's engine per forwarded request, its answer
// streamed back piece by piece, and a switch of protocols joined both ways.
#include "vdm/server/server_impl.h"

#include <array>
#include <memory>
#include <optional>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include "tools/plog/log.h"
#include "vdm/server/proxy_headers.h"

namespace vdm::server {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

constexpr int kWarn = 3;
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t kPiece = 16 * 1024;
// Engine pages run sandboxed: their scripts can not reach the manager's own origin.
constexpr std::string_view kSandbox = "sandbox allow-scripts allow-forms allow-popups";

// The two sockets of a switched connection; whichever direction ends first closes both.
struct Splice {
    Splice(ServerHandler::Impl& server, tcp::socket clientSocket, tcp::socket engineSocket)
        : client(std::move(clientSocket)), engine(std::move(engineSocket)), closer(server, [this] { CloseBoth(); }) {}

    void CloseBoth() {
        beast::error_code ignored;
        client.close(ignored);
        engine.close(ignored);
    }

    tcp::socket client;
    tcp::socket engine;
    ServerHandler::Impl::Closer closer;
};

asio::awaitable<void> Pump(ServerHandler::Impl& server, std::shared_ptr<Splice> splice, tcp::socket& from,
                           tcp::socket& to, std::string pending) {
    const ServerHandler::Impl::Task task(server);
    if (!pending.empty()) {
        auto [error, written] = co_await asio::async_write(to, asio::buffer(pending), kTuple);
        if (error) {
            splice->CloseBoth();
            co_return;
        }
    }
    std::array<char, kPiece> piece;
    while (!server.Closing()) {
        auto [readError, read] = co_await from.async_read_some(asio::buffer(piece), kTuple);
        if (read > 0) {
            auto [writeError, written] = co_await asio::async_write(to, asio::buffer(piece.data(), read), kTuple);
            if (writeError) break;
        }
        if (readError) break;
    }
    splice->CloseBoth();
}

std::string Take(beast::flat_buffer& buffer) {
    std::string bytes = beast::buffers_to_string(buffer.data());
    buffer.consume(buffer.size());
    return bytes;
}

}  // namespace

asio::awaitable<bool> ProxyDevice(ServerHandler::Impl& server, beast::tcp_stream& client,
                                  beast::flat_buffer& clientBuffer, StringRequest& request, std::string devid,
                                  std::string any, std::string_view query, std::string clientIp) {
    ProxyTarget target{std::move(devid), std::move(any), std::string(query), request.target().find('?') != beast::string_view::npos,
                       0, std::move(clientIp)};
    const bool upgrade = beast::websocket::is_upgrade(request);
    http::request<http::string_body> outbound;
    std::string address;
    std::optional<StringResponse> early;  // an answer of the manager's own instead of the engine's
    bool keepOpen = true;
    try {
        const auto device = server.Devices().GetDevice(target.devid);
        if (!device || device->HttpPort == 0 || device->HttpPort > 65535 || device->HttpPort == server.Port()) {
            plog::Level(kWarn, "Device proxy: unknown device %q", target.devid);
            early = MakeResponse(404, "application/json; charset=utf-8",
                                 R"({"code":"PAGE_NOT_FOUND","message":"404 page not found"})", request);
        } else {
            target.port = static_cast<std::uint16_t>(device->HttpPort);
            address = "127.0.0.1:" + std::to_string(target.port);
            const auto origin = request.find(http::field::origin);
            if (upgrade && origin != request.end() && origin->value() != "http://" + server.Address()) {
                // Only the manager's own pages may open a device's WebSocket.
                early = MakeResponse(403, "text/plain; charset=utf-8", "403 Forbidden", request);
                keepOpen = false;
            } else {
                outbound = MakeEngineRequest(request, target, upgrade);
            }
        }
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "[Recovery] %s %s: %s\n", std::string(request.method_string()).c_str(),
                     std::string(request.target()).c_str(), failure.what());
        early = MakeResponse(500, {}, {}, request);
    }
    if (early) {
        early->keep_alive(early->keep_alive() && keepOpen);
        co_return co_await WriteAnswer(client, *early) && early->keep_alive();
    }

    beast::tcp_stream engine(client.get_executor());
    const ServerHandler::Impl::Closer closer(server, [&engine] {
        beast::error_code ignored;
        engine.socket().close(ignored);
    });
    beast::flat_buffer engineBuffer;
    // Reads are as large as the buffer's free room (512 bytes when empty), and the parser moves
    // the body out of it into `piece`: without room up front a page arrived in 512-byte reads.
    engineBuffer.reserve(kPiece);
    http::response_parser<http::buffer_body> parser;
    parser.header_limit(limits::kHeaderBlock);
    parser.body_limit(boost::none);
    if (request.method() == http::verb::head) parser.skip(true);

    beast::error_code error;
    engine.expires_after(limits::kWrite);
    std::tie(error) = co_await engine.async_connect(tcp::endpoint(asio::ip::address_v4::loopback(), target.port), kTuple);
    if (!error) {
        engine.expires_after(limits::kWrite);
        std::tie(error, std::ignore) = co_await http::async_write(engine, outbound, kTuple);
    }
    if (!error) {
        engine.expires_after(limits::kWrite);
        std::tie(error, std::ignore) = co_await http::async_read_header(engine, engineBuffer, parser, kTuple);
    }
    if (server.Closing()) co_return false;
    if (error) {
        plog::Level(kWarn, "Device proxy %s (%s): %v", target.devid, address, error.message());
        StringResponse response = MakeResponse(502, {}, {}, request);
        co_return co_await WriteAnswer(client, response) && response.keep_alive();
    }

    auto& answer = parser.get();
    if (upgrade && answer.result() == http::status::switching_protocols) {
        http::response<http::empty_body> switched(answer.result(), answer.version());
        for (const auto& field : answer) switched.insert(field.name_string(), field.value());
        client.expires_after(limits::kWrite);
        std::tie(error, std::ignore) = co_await http::async_write(client, switched, kTuple);
        if (error || server.Closing()) co_return false;
        // Joined connections live free of the read and write limits until either side closes.
        client.expires_never();
        engine.expires_never();
        auto splice = std::make_shared<Splice>(server, client.release_socket(), engine.release_socket());
        asio::co_spawn(splice->client.get_executor(),
                       Pump(server, splice, splice->client, splice->engine, Take(clientBuffer)), asio::detached);
        asio::co_spawn(splice->client.get_executor(),
                       Pump(server, splice, splice->engine, splice->client, Take(engineBuffer)), asio::detached);
        co_return false;
    }

    DropHopByHop(answer, true);
    answer.insert("Content-Security-Policy", kSandbox);
    // Without a length or chunks the answer ends when the connection does.
    const bool framed = answer.has_content_length() || answer.chunked() || parser.is_done();
    answer.keep_alive(request.keep_alive() && framed && !server.Closing());
    http::response_serializer<http::buffer_body> serializer(answer);
    std::array<char, kPiece> piece;
    do {
        if (!parser.is_done()) {
            answer.body().data = piece.data();
            answer.body().size = piece.size();
            engine.expires_after(limits::kWrite);
            std::tie(error, std::ignore) = co_await http::async_read(engine, engineBuffer, parser, kTuple);
            if (error == http::error::need_buffer) error = {};
            if (error) co_return false;  // the answer is cut: the client sees its connection close
            answer.body().size = piece.size() - answer.body().size;
            answer.body().data = piece.data();
            answer.body().more = !parser.is_done();
        } else {
            answer.body().data = nullptr;
            answer.body().size = 0;
        }
        client.expires_after(limits::kWrite);
        std::tie(error, std::ignore) = co_await http::async_write(client, serializer, kTuple);
        if (error == http::error::need_buffer) error = {};
        if (error) co_return false;
    } while (!parser.is_done() && !serializer.is_done());
    co_return answer.keep_alive();
}

}  // namespace vdm::server
