// Asio's inlined code trips the null-dereference analysis at -O2; the warning says nothing about ours.
#pragma GCC diagnostic ignored "-Wnull-dereference"

#include "tests/vdm/webview/bridge_test_peer.h"

#include <stdexcept>

#include <boost/asio/connect.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

namespace vdm::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Json = nlohmann::json;

// Plays both ends of a bridge connection over 127.0.0.1. The server reads one HTTP request per
// accepted socket, then either moves socket and request into the hook or answers itself and lets
// the connection close. The client blocks on each step: upgrade, token, then calls matched to
// answers by id. Pushes met while waiting for an answer are set aside in pushes_ and handed out
// first later. Serve must run before a handshake can be answered, though connecting already works
// once the server is constructed.
BridgeServer::BridgeServer() : acceptor_(context_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    // Port 0 lets the system pick a free port, so the real number has to be read back from the
    // bound socket.
    port_ = acceptor_.local_endpoint().port();
}

BridgeServer::~BridgeServer() {
    // Makes run() return in both threads without waiting for open connections; the joins must end
    // before the members the handlers use are destroyed.
    context_.stop();
    for (std::thread& thread : threads_) thread.join();
}

void BridgeServer::Serve(webview::BridgeUpgrade hook, std::function<std::string()> page) {
    // Set before the threads start, so the handlers read both functions without a lock.
    hook_ = std::move(hook);
    page_ = std::move(page);
    // Queued before the threads start, because run() returns at once when it finds no work.
    Accept();
    // With two threads the hook and the page function can be called at the same time for different
    // connections.
    for (int count = 0; count < 2; ++count) threads_.emplace_back([this] { context_.run(); });
}

void BridgeServer::Accept() {
    acceptor_.async_accept([this](beast::error_code error, tcp::socket socket) {
        if (error) return;
        // Shared pointers, because the handlers' captures must keep socket, buffer and request
        // alive until the asynchronous work ends.
        auto connection = std::make_shared<tcp::socket>(std::move(socket));
        auto buffer = std::make_shared<beast::flat_buffer>();
        auto request = std::make_shared<http::request<http::string_body>>();
        http::async_read(*connection, *buffer, *request,
                         [this, connection, buffer, request](beast::error_code readError, std::size_t) {
                             if (readError) return;
                             if (request->target() == "/_bridge") {
                                 hook_(std::move(*connection), std::move(*request));
                                 return;
                             }
                             const std::string_view target = request->target();
                             // Without a "?" find gives npos and the whole target is compared;
                             // "/?a=1" is cut to "/".
                             const bool isPage = page_ && target.substr(0, target.find('?')) == "/";
                             auto response = std::make_shared<http::response<http::string_body>>(
                                 isPage ? http::status::ok : http::status::not_found, request->version());
                             if (isPage) {
                                 response->set(http::field::content_type, "text/html; charset=utf-8");
                                 response->set(http::field::cache_control, "no-store");
                                 response->body() = page_();
                             }
                             response->keep_alive(false);
                             // Sets the length header from the body, so it has to follow the
                             // body's assignment.
                             response->prepare_payload();
                             http::async_write(*connection, *response,
                                               [connection, response](beast::error_code, std::size_t) {});
                         });
        // Waits for the next connection without waiting for this one's request, so a silent client
        // holds up nobody.
        Accept();
    });
}

BridgeClient::BridgeClient(std::uint16_t port, ClientHeaders headers)
    : ws_(context_), port_(port), headers_(std::move(headers)) {
    ws_.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    if (headers_.host.empty()) headers_.host = "127.0.0.1:" + std::to_string(port);
    if (headers_.origin) {
        // The decorator edits the upgrade request while the handshake builds it, so it must be set
        // before Handshake.
        ws_.set_option(websocket::stream_base::decorator(
            [origin = *headers_.origin](websocket::request_type& request) { request.set(http::field::origin, origin); }));
    }
}

BridgeClient::~BridgeClient() {
    beast::error_code ignored;
    ws_.next_layer().close(ignored);
}

unsigned BridgeClient::Handshake() {
    websocket::response_type response;
    beast::error_code error;
    // A refusal also sets the error, but the response still carries its status, which is what
    // callers compare.
    ws_.handshake(response, headers_.host, "/_bridge", error);
    return response.result_int();
}

bool BridgeClient::AnythingMoreBeforeClose() {
    std::array<char, 256> bytes{};
    beast::error_code error;
    // Reads the raw socket beneath the WebSocket; an orderly end gives zero bytes and an error,
    // hence false.
    const std::size_t read = ws_.next_layer().read_some(asio::buffer(bytes), error);
    return read > 0 && !error;
}

void BridgeClient::Send(const std::string& text) {
    ws_.text(true);
    ws_.write(asio::buffer(text));
}

std::optional<std::string> BridgeClient::Receive() {
    beast::flat_buffer buffer;
    beast::error_code error;
    ws_.read(buffer, error);
    if (error) return std::nullopt;
    return beast::buffers_to_string(buffer.data());
}

std::vector<std::string> BridgeClient::Open(const std::string& token) {
    if (Handshake() != 101) throw std::runtime_error("the bridge refused the upgrade");
    Send(Json{{"token", token}}.dump());
    const auto answer = Receive();
    if (!answer) throw std::runtime_error("the bridge closed after the token");
    // The function list must be the first message after the token; at() throws on anything else.
    return Json::parse(*answer).at("functions").get<std::vector<std::string>>();
}

std::int64_t BridgeClient::SendCall(const std::string& name, const Json& arguments) {
    const std::int64_t id = nextId_++;
    Send(Json{{"id", id}, {"name", name}, {"args", arguments}}.dump());
    return id;
}

Json BridgeClient::NextAnswer() {
    for (;;) {
        const auto text = Receive();
        if (!text) throw std::runtime_error("the bridge closed before answering");
        Json message = Json::parse(*text);
        if (message.contains("event")) {
            pushes_.push_back(std::move(message));
            continue;
        }
        return message;
    }
}

Json BridgeClient::NextPush() {
    if (!pushes_.empty()) {
        // Kept pushes arrived before anything still unread, so taking the oldest first preserves
        // arrival order.
        Json first = pushes_.front();
        pushes_.erase(pushes_.begin());
        return first;
    }
    const auto text = Receive();
    if (!text) throw std::runtime_error("the bridge closed before a push");
    return Json::parse(*text);
}

Json BridgeClient::Call(const std::string& name, const Json& arguments) {
    const std::int64_t id = SendCall(name, arguments);
    Json answer = NextAnswer();
    // Call expects no earlier SendCall to be unanswered, since that answer would come first and
    // carry another id.
    if (answer.at("id") != id) throw std::runtime_error("an answer to another call: " + answer.dump());
    answer.erase("id");
    return answer;
}

}  // namespace vdm::test
