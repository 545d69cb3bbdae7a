// The connections of a web server, for either stream: an HTTP session reads requests and answers
// them (the slow ones through the server's worker) until it turns into a "wscloud" WebSocket.
// Included by one source file per stream type, so that each is compiled once. Internal to web/.
#pragma once

// Asio's inlined code trips the null-dereference analysis at -O2; the warning says nothing about ours.
#pragma GCC diagnostic ignored "-Wnull-dereference"

#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#if VDM_ENGINE_HTTPS
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/websocket/ssl.hpp>
#endif

#include "reference/engine/instance.h"
#include "reference/engine/web/http_routes.h"
#include "reference/engine/web/web_server_impl.h"
#include "reference/engine/web/websocket_key.h"
#include "reference/engine/web/wscloud_protocol.h"

namespace vdm::refengine::web_sessions {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Impl = WebServer::Impl;
using namespace web_limits;

#if VDM_ENGINE_HTTPS
using TlsStream = asio::ssl::stream<beast::tcp_stream>;
// Decides at compile time which listener a session belongs to and whether it does the TLS
// handshake and shutdown.
template <class Stream>
inline constexpr bool kSecure = std::is_same_v<Stream, TlsStream>;
#else
template <class Stream>
inline constexpr bool kSecure = false;
#endif

// One exchange at a time: read a message, answer it, write the answer, read again. Each pending
// operation holds a shared pointer to the session; when a handler returns without starting
// another, the session is destroyed and its socket goes with it.
template <class Stream>
class WebSocketSession : public WebConnection, public std::enable_shared_from_this<WebSocketSession<Stream>> {
public:
    WebSocketSession(Impl& server, Stream&& stream, std::string token)
        : server_(server), ws_(std::move(stream)), token_(std::move(token)) {
        server_.Register(this);
    }
    // Counts down only what OnAccept counted up; a failed handshake leaves the WebSocket count
    // alone.
    ~WebSocketSession() override {
        if (accepted_) {
            server_.WebSocketClosed();
        }
        server_.Unregister(this);
    }

    void Run(http::request<http::string_body> request) {
        beast::get_lowest_layer(ws_).expires_never();  // the WebSocket keeps its own time-outs
        // The last value turns on the pings: after 30 silent seconds the client is pinged, after
        // 60 the connection ends.
        ws_.set_option(websocket::stream_base::timeout{kHandshakeTimeout, kIdleTimeout, true});
        ws_.read_message_max(kMessageLimit);
        // The HTTP session has already read the upgrade request, so the handshake answers that one
        // instead of reading from the stream.
        ws_.async_accept(request, [self = this->shared_from_this()](beast::error_code error) {
            self->OnAccept(error);
        });
    }

    // The goodbye is sent once. A second call, a call that isn't graceful, or one before the
    // handshake is done closes the socket, which makes pending operations end with an error and
    // release the session.
    void Close(bool graceful) override {
        if (graceful && accepted_ && !closing_) {
            // Set before the goodbye starts, so that a read or write finishing meanwhile doesn't
            // begin another one.
            closing_ = true;
            ws_.async_close(websocket::close_code::going_away, [self = this->shared_from_this()](beast::error_code) {});
            return;
        }
        beast::error_code ignored;
        beast::get_lowest_layer(ws_).socket().close(ignored);
    }

private:
    void OnAccept(beast::error_code error) {
        if (error) {
            return;
        }
        accepted_ = true;
        server_.WebSocketOpened();
        // The stop may have come while the handshake was finishing. The accepted flag is already
        // set here, so Close says goodbye instead of just dropping the socket.
        if (server_.Stopping()) {
            Close(true);
            return;
        }
        Read();
    }

    void Read() {
        ws_.async_read(buffer_, [self = this->shared_from_this()](beast::error_code error, size_t) {
            self->OnRead(error);
        });
    }

    void OnRead(beast::error_code error) {
        if (error || closing_) {
            return;  // closed by the client, timed out, too long, or the server stops
        }
        const std::string message = beast::buffers_to_string(buffer_.data());
        // Reads append to the buffer; without this the next message would arrive glued to the old
        // one.
        buffer_.consume(buffer_.size());
        Instance& instance = server_.Owner();
        // Access is looked up from the token for each message, not remembered from the opening.
        // The answer is a member because the write needs its bytes until the handler runs.
        answer_ = AnswerWsCloud(instance, instance.Accounts().AccessFor(token_), message);
        ws_.text(true);
        ws_.async_write(asio::buffer(answer_), [self = this->shared_from_this()](beast::error_code writeError, size_t) {
            // Reading goes on only once the answer is out, so answers keep the order of the
            // messages and the member isn't overwritten during a write.
            if (!writeError && !self->closing_) {
                self->Read();
            }
        });
    }

    Impl& server_;
    websocket::stream<Stream> ws_;
    const std::string token_;  // the session cookie when the socket opened
    beast::flat_buffer buffer_;
    std::string answer_;
    bool accepted_ = false;
    bool closing_ = false;
};

inline constexpr size_t kDrainPiece = 4096;
inline constexpr auto kDrainTimeout = std::chrono::seconds(2);

// Goes round from Read through OnRead and Reply, back to Read for a kept connection or on to
// Shutdown. The pending handler's shared pointer keeps the session alive, so it must be made as a
// shared object before Run. On an upgrade the stream moves to a WebSocketSession and this object
// ends.
template <class Stream>
class HttpSession : public WebConnection, public std::enable_shared_from_this<HttpSession<Stream>> {
public:
    template <class... Args>
    HttpSession(Impl& server, Args&&... args) : server_(server), stream_(std::forward<Args>(args)...) {
        server_.Register(this);
    }
    ~HttpSession() override { server_.Unregister(this); }

    void Run() {
        if constexpr (kSecure<Stream>) {
#if VDM_ENGINE_HTTPS
            beast::get_lowest_layer(stream_).expires_after(kHandshakeTimeout);
            stream_.async_handshake(asio::ssl::stream_base::server, [self = this->shared_from_this()](beast::error_code error) {
                if (!error) {
                    self->Read();
                }
            });
#endif
        } else {
            Read();
        }
    }

    // HTTP has no goodbye to send, so the argument is ignored. The flag tells a slow answer still
    // on the worker that nobody is left to receive it.
    void Close(bool) override {
        closed_ = true;
        beast::error_code ignored;
        beast::get_lowest_layer(stream_).socket().close(ignored);
    }

private:
    void Read() {
        // A parser serves one request only, so each gets a fresh one; the limits must be set
        // again. The buffer stays, since it may already hold the start of the next request.
        parser_.emplace();
        parser_->body_limit(kBodyLimit);
        parser_->header_limit(kHeaderLimit);
        beast::get_lowest_layer(stream_).expires_after(kRequestTimeout);
        http::async_read(stream_, buffer_, *parser_, [self = this->shared_from_this()](beast::error_code error, size_t) {
            self->OnRead(error);
        });
    }

    void OnRead(beast::error_code error) {
        if (error == http::error::end_of_stream) {
            Shutdown();
            return;
        }
        // Part of the request is still unread after a limit error, so the start of a next request
        // can't be found: the connection ends after the answer.
        if (error == http::error::body_limit) {
            Reply(Plain(413, "the request body is too long"), false);
            return;
        }
        if (error == http::error::header_limit) {
            Reply(Plain(431, "the request header is too long"), false);
            return;
        }
        if (error) {
            return;  // timed out, reset, or closed by the server: the socket goes with the session
        }
        http::request<http::string_body> request = parser_->release();
        if (websocket::is_upgrade(request)) {
            if (TargetPath(request.target()) != kWsCloudPath || server_.Stopping()) {
                Reply(Plain(404, "not found"), false);
                return;
            }
            // Checked here rather than left to the handshake, which takes any short key.
            if (request.count(http::field::sec_websocket_key) != 1 ||
                !IsValidWebSocketKey(request[http::field::sec_websocket_key])) {
                Reply(Plain(400, "the upgrade needs one Sec-WebSocket-Key: 16 bytes in base64"), false);
                return;
            }
            // Taken out before the request is moved on to the WebSocket.
            std::string token = SessionToken(request[http::field::cookie], Listener().port);
            beast::get_lowest_layer(stream_).expires_never();
            std::make_shared<WebSocketSession<Stream>>(server_, std::move(stream_), std::move(token))
                ->Run(std::move(request));
            return;
        }
        // Read now, because the slow path moves the request to the worker.
        const bool keepAlive = request.keep_alive();
        if (IsSlowRequest(View(request))) {
            // The connection waits for the answer without reading on.
            beast::get_lowest_layer(stream_).expires_never();
            // The work owns the request, so what View takes from it stays valid on the worker. The
            // second function holds the session and runs on the network thread, where the closed
            // flag needs no lock.
            server_.OffThread(
                [&server = server_, &listener = Listener(), request = std::move(request)] {
                    return AnswerHttp(server.Owner(), listener, View(request));
                },
                [self = this->shared_from_this(), keepAlive](HttpAnswer answer) {
                    if (!self->closed_) {
                        self->Reply(std::move(answer), keepAlive);
                    }
                });
            return;
        }
        Reply(AnswerHttp(server_.Owner(), Listener(), View(request)), keepAlive);
    }

    // The result may point into the request, so the request has to outlive it. An absent header
    // comes through as empty text.
    static HttpRequest View(const http::request<http::string_body>& request) {
        return {request.method_string(), request.target(), request[http::field::cookie], request["X-Forwarded-Prefix"],
                request.body()};
    }

    // For example, 404 with "not found" gives the body {"ERROR":"not found"}.
    static HttpAnswer Plain(unsigned status, std::string text) {
        return {status, "application/json", nlohmann::json{{"ERROR", std::move(text)}}.dump(), {}};
    }

    void Reply(HttpAnswer answer, bool keepAlive) {
        // Shared with the write handler, because the write uses the response until it completes.
        // The 11 stands for HTTP/1.1.
        auto response = std::make_shared<http::response<http::string_body>>(
            static_cast<http::status>(answer.status), 11, std::move(answer.body));
        response->set(http::field::content_type, answer.contentType);
        response->set(http::field::cache_control, "no-store");
        response->set("X-Content-Type-Options", "nosniff");
        // Inserted rather than set, so that a header name given twice is sent twice.
        for (const auto& [name, value] : answer.headers) {
            response->insert(name, value);
        }
        // A stopping server ends the connection after this answer, whatever the client asked for.
        response->keep_alive(keepAlive && !server_.Stopping());
        response->prepare_payload();
        // Starts a new deadline for the write, which also ends the unlimited wait of a slow
        // request.
        beast::get_lowest_layer(stream_).expires_after(kRequestTimeout);
        http::async_write(stream_, *response, [self = this->shared_from_this(), response](beast::error_code error, size_t) {
            if (error) {
                return;
            }
            if (response->keep_alive()) {
                self->Read();
            } else {
                self->Shutdown();
            }
        });
    }

    // TLS sends its own closing message and waits up to 10 seconds for the client's. Plain HTTP
    // closes only the sending side, which tells the client that the answer is complete, and keeps
    // receiving in Drain.
    void Shutdown() {
        if constexpr (kSecure<Stream>) {
#if VDM_ENGINE_HTTPS
            beast::get_lowest_layer(stream_).expires_after(kHandshakeTimeout);
            stream_.async_shutdown([self = this->shared_from_this()](beast::error_code) {});
#endif
        } else {
            beast::error_code ignored;
            stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
            Drain();
        }
    }

    // Reads and drops what the client still sends until it closes too: closing with unread
    // input would reset the connection and could lose the answer on its way.
    void Drain() {
        // Only the first round sets the deadline, so the 2 seconds cover the whole drain, however
        // many pieces arrive.
        if (!drainBuffer_) {
            drainBuffer_ = std::make_unique<char[]>(kDrainPiece);
            beast::get_lowest_layer(stream_).expires_after(kDrainTimeout);
        }
        // Each piece overwrites the last. The client's close or the deadline ends the loop with an
        // error, and the session goes with its last handler.
        beast::get_lowest_layer(stream_).async_read_some(
            asio::buffer(drainBuffer_.get(), kDrainPiece), [self = this->shared_from_this()](beast::error_code error, size_t) {
                if (!error) {
                    self->Drain();
                }
            });
    }

    const HttpListener& Listener() const { return server_.Listener(kSecure<Stream>); }

    Impl& server_;
    Stream stream_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    std::unique_ptr<char[]> drainBuffer_;
    bool closed_ = false;
};


}  // namespace vdm::refengine::web_sessions
