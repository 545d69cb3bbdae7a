// The device proxy: the request forwarded to the device's engine on the connection the client's
// connection kept from its last request to that device, or on a new one; the answer streamed back
// piece by piece, and a switch of protocols joined both ways.
#include "vdm/server/server_impl.h"

#include <array>
#include <memory>
#include <optional>
#include <utility>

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

// Methods a retry can not turn into a second effect.
bool Idempotent(http::verb method) {
    return method == http::verb::get || method == http::verb::head || method == http::verb::options ||
           method == http::verb::put || method == http::verb::delete_;
}

// Failures that say the peer had closed the connection (or reset it).
bool ClosedByPeer(const beast::error_code& error) {
    return error == http::error::end_of_stream || error == asio::error::eof ||
           error == asio::error::connection_reset || error == asio::error::connection_aborted ||
           error == asio::error::broken_pipe || error == asio::error::not_connected;
}

std::string Take(beast::flat_buffer& buffer) {
    std::string bytes = beast::buffers_to_string(buffer.data());
    buffer.consume(buffer.size());
    return bytes;
}

}  // namespace

std::optional<tcp::socket> KeptEngine::Take(const std::string& devid, std::uint16_t port) {
    std::optional<tcp::socket> socket = std::exchange(socket_, std::nullopt);
    if (socket && (devid != devid_ || port != port_)) socket.reset();
    return socket;
}

void KeptEngine::Keep(std::string devid, std::uint16_t port, tcp::socket socket) {
    socket_.emplace(std::move(socket));
    devid_ = std::move(devid);
    port_ = port;
}

void KeptEngine::Drop() noexcept { socket_.reset(); }

asio::awaitable<bool> ProxyDevice(ServerHandler::Impl& server, beast::tcp_stream& client,
                                  beast::flat_buffer& clientBuffer, KeptEngine& kept, StringRequest& request,
                                  std::string devid, std::string any, std::string_view query, std::string clientIp) {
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
            plog::Level(plog::kWarn, "Device proxy: unknown device %q", target.devid);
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
        kept.Drop();
        early->keep_alive(early->keep_alive() && keepOpen);
        co_return co_await WriteAnswer(client, *early) && early->keep_alive();
    }

    // A kept connection serves only requests that may be sent twice: the engine may have closed
    // it while it was idle, and then the request goes again on a new one.
    std::optional<tcp::socket> reused = kept.Take(target.devid, target.port);
    if (upgrade || !Idempotent(request.method())) reused.reset();
    bool fresh = !reused;
    beast::tcp_stream engine(reused ? std::move(*reused) : tcp::socket(client.get_executor()));
    const ServerHandler::Impl::Closer closer(server, [&engine] {
        beast::error_code ignored;
        engine.socket().close(ignored);
    });
    beast::flat_buffer engineBuffer;
    std::optional<http::response_parser<http::buffer_body>> parsing;
    beast::error_code error;
    while (true) {
        engineBuffer.clear();
        // Reads are as large as the buffer's free room (512 bytes when empty), and the parser moves
        // the body out of it into `piece`: without room up front a page arrived in 512-byte reads.
        engineBuffer.reserve(kPiece);
        parsing.emplace();
        parsing->header_limit(limits::kHeaderBlock);
        parsing->body_limit(boost::none);
        if (request.method() == http::verb::head) parsing->skip(true);
        error = {};
        if (fresh) {
            engine.expires_after(limits::kWrite);
            std::tie(error) =
                co_await engine.async_connect(tcp::endpoint(asio::ip::address_v4::loopback(), target.port), kTuple);
        }
        if (!error) {
            engine.expires_after(limits::kWrite);
            std::tie(error, std::ignore) = co_await http::async_write(engine, outbound, kTuple);
        }
        if (!error) {
            engine.expires_after(limits::kWrite);
            std::tie(error, std::ignore) = co_await http::async_read_header(engine, engineBuffer, *parsing, kTuple);
        }
        if (!error || fresh || server.Closing() || !ClosedByPeer(error) || parsing->got_some() ||
            engineBuffer.size() != 0) {
            break;
        }
        // The kept connection was closed before any of the answer came: once more on a new one
        // (connecting opens the closed socket again).
        beast::error_code ignored;
        engine.socket().close(ignored);
        fresh = true;
    }
    if (server.Closing()) co_return false;
    auto& parser = *parsing;
    if (error) {
        plog::Level(plog::kWarn, "Device proxy %s (%s): %v", target.devid, address, error.message());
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

    // The engine's connection can carry the next request when its answer said so and ends by its
    // own framing (the parser's keep-alive covers the version, "close" and answers without length).
    const bool engineKeepsOpen = !upgrade && answer.version() == 11 && parser.keep_alive() && !parser.upgrade();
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
    if (engineKeepsOpen && parser.is_done() && engineBuffer.size() == 0 && !server.Closing()) {
        kept.Keep(std::move(target.devid), target.port, engine.release_socket());
    }
    co_return answer.keep_alive();
}

}  // namespace vdm::server
