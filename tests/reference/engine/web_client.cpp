// Asio's inlined code trips the null-dereference analysis at -O2; the warning says nothing about ours.
#pragma GCC diagnostic ignored "-Wnull-dereference"

#include "tests/reference/engine/web_client.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <stdexcept>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#if !defined(_WIN32)
#include <boost/asio/ssl.hpp>
#include <boost/beast/websocket/ssl.hpp>
#endif

namespace vdm::refengine::test {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Applies to each wait, not to a whole call: Http over TLS waits for connect, handshake, send and
// reply, so it can take up to 40 seconds.
constexpr auto kTimeout = 10s;

// WaitClosed recognises a time-out by the end of this message, so the order "what: why" matters.
[[noreturn]] void Fail(const std::string& what, const std::string& why) {
    throw std::runtime_error(what + ": " + why);
}

// Starts an operation and runs the io_context until it completes or the time-out passes; on
// time-out `cancel` closes the socket and the aborted operation is drained.
template <class Start, class Cancel>
void Await(asio::io_context& io, const std::string& what, Start start, Cancel cancel,
           std::chrono::milliseconds timeout = kTimeout) {
    std::optional<error_code> result;
    // The extra parameters take up results such as a byte count, so one handler fits every
    // operation.
    start([&result](error_code error, auto&&...) { result = error; });
    // An io_context that has run out of work stays stopped until restarted, and it is reused from
    // one operation to the next.
    io.restart();
    const auto deadline = Clock::now() + timeout;
    // A composed operation runs several handlers, one per pass. run_one_until returns 0 when the
    // deadline passes or no work is left.
    while (!result && Clock::now() < deadline && io.run_one_until(deadline) > 0) {
    }
    if (!result) {
        // The pending handler refers to `result` here and to buffers in the caller's frame. It has
        // to finish before Fail unwinds both, so the socket is closed and the context run until
        // empty.
        cancel();
        io.restart();
        io.run();
        Fail(what, "timed out");
    }
    if (*result) {
        Fail(what, result->message());
    }
}

#if !defined(_WIN32)
using TlsStream = asio::ssl::stream<beast::tcp_stream>;
// Built on first use and shared by all TLS connections of the program.
asio::ssl::context& ClientTls() {
    static asio::ssl::context context = [] {
        asio::ssl::context c(asio::ssl::context::tls_client);
        c.set_verify_mode(asio::ssl::verify_none);  // the tests' certificates are self-signed
        return c;
    }();
    return context;
}
#endif

void Connect(asio::io_context& io, beast::tcp_stream& stream, const Endpoint& endpoint) {
    // Takes numeric addresses; make_address does no name lookup and throws for anything else.
    const tcp::endpoint target(asio::ip::make_address(endpoint.address), endpoint.port);
    Await(
        io, "connect to " + endpoint.address + ":" + std::to_string(endpoint.port),
        [&](auto handler) { stream.async_connect(target, handler); }, [&] { stream.close(); });
}

template <class Stream>
void Handshake(asio::io_context& io, Stream& stream) {
#if !defined(_WIN32)
    // The branch is discarded at compile time for a plain stream, which has no async_handshake.
    // Callers can therefore invoke this for either kind.
    if constexpr (std::is_same_v<Stream, TlsStream>) {
        Await(
            io, "TLS handshake",
            [&](auto handler) { stream.async_handshake(asio::ssl::stream_base::client, handler); },
            [&] { beast::get_lowest_layer(stream).close(); });
    }
#else
    (void)io;
    (void)stream;
#endif
}

std::string Lower(std::string text) {
    // The unsigned char parameter matters: tolower is undefined for negative char values.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Sends one request on a connected stream, reads the whole reply and closes the connection, so the
// stream cannot be used for a second exchange.
template <class Stream>
HttpReply Exchange(asio::io_context& io, Stream& stream, const Endpoint& endpoint, const std::string& method,
                   const std::string& target, const std::string& body, const Headers& headers) {
    http::request<http::string_body> request{http::string_to_verb(method), target, 11};
    request.set(http::field::host, endpoint.address + ":" + std::to_string(endpoint.port));
    request.method_string(method);
    // Comes after Host is set, so a caller's header of the same name replaces it.
    for (const auto& [name, value] : headers) {
        request.set(name, value);
    }
    request.body() = body;
    request.keep_alive(false);
    // Derives the length header from the body, so it must follow the assignment of the body.
    request.prepare_payload();
    const auto close = [&] { beast::get_lowest_layer(stream).close(); };
    Await(io, method + " " + target, [&](auto handler) { http::async_write(stream, request, handler); }, close);
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    Await(io, "reply to " + method + " " + target,
          [&](auto handler) { http::async_read(stream, buffer, response, handler); }, close);
    HttpReply reply;
    reply.status = response.result_int();
    for (const auto& field : response) {
        // Names are stored in lower case, which is why Header expects its argument that way.
        reply.headers.emplace(Lower(std::string(field.name_string())), std::string(field.value()));
    }
    reply.body = std::move(response.body());
    close();
    return reply;
}

}  // namespace

std::string HttpReply::Header(const std::string& lowerName) const {
    const auto found = headers.find(lowerName);
    return found == headers.end() ? std::string() : found->second;
}

// Opens a new connection and io_context for each call, so nothing carries over between requests.
// Any HTTP status is returned as a reply; connection errors and time-outs throw
// std::runtime_error.
HttpReply Http(const Endpoint& endpoint, const std::string& method, const std::string& target, const std::string& body,
               const Headers& headers) {
    asio::io_context io;
    if (endpoint.tls) {
#if !defined(_WIN32)
        TlsStream stream(io, ClientTls());
        Connect(io, beast::get_lowest_layer(stream), endpoint);
        Handshake(io, stream);
        return Exchange(io, stream, endpoint, method, target, body, headers);
#else
        Fail("HTTPS", "this build has no TLS");
#endif
    }
    beast::tcp_stream stream(io);
    Connect(io, stream, endpoint);
    return Exchange(io, stream, endpoint, method, target, body, headers);
}

// ---- WebSocket

class WsClient::Impl {
public:
    // Lets WsClient own the TLS and the plain variant of WsImpl through one pointer type.
    virtual ~Impl() = default;
    virtual void Send(const std::string& text) = 0;
    virtual std::string Receive() = 0;
    virtual bool WaitClosed(std::chrono::milliseconds timeout, int* code) = 0;
};

namespace {

// One implementation for both transports. Extra constructor arguments go to the stream behind io_:
// the TLS context for TlsStream, nothing for a plain one.
template <class Stream>
class WsImpl : public WsClient::Impl {
public:
    template <class... Args>
    explicit WsImpl(Args&&... args) : ws_(io_, std::forward<Args>(args)...) {}
    ~WsImpl() override {
        // Drops the TCP connection without a WebSocket close handshake; errors are ignored because
        // a destructor must not throw.
        error_code ignored;
        beast::get_lowest_layer(ws_).socket().close(ignored);
    }

    void Open(const Endpoint& endpoint, const Headers& headers, const std::string& target) {
        Connect(io_, beast::get_lowest_layer(ws_), endpoint);
        // The layers come up from the bottom: TCP, then TLS where there is one, then the WebSocket
        // upgrade.
        Handshake(io_, ws_.next_layer());
        // Removes the TCP stream's own timer; the deadlines in Await remain.
        beast::get_lowest_layer(ws_).expires_never();
        // Holds a copy of the headers, because the stream keeps the decorator and calls it while
        // building the upgrade request.
        ws_.set_option(websocket::stream_base::decorator([headers](websocket::request_type& request) {
            for (const auto& [name, value] : headers) {
                request.set(name, value);
            }
        }));
        const std::string host = endpoint.address + ":" + std::to_string(endpoint.port);
        Await(io_, "WebSocket upgrade", [&](auto handler) { ws_.async_handshake(host, target, handler); }, Closer());
    }

    void Send(const std::string& text) override {
        ws_.text(true);
        Await(io_, "WebSocket send", [&](auto handler) { ws_.async_write(asio::buffer(text), handler); }, Closer());
    }

    // Returns one complete message, even if it came in several frames. A close by the server
    // surfaces as an exception.
    std::string Receive() override {
        beast::flat_buffer buffer;
        Await(io_, "WebSocket receive", [&](auto handler) { ws_.async_read(buffer, handler); }, Closer());
        return beast::buffers_to_string(buffer.data());
    }

    // True when the connection ended within the time-out. False has two meanings: the time passed,
    // in which case Await has closed the socket and the client is finished, or a message arrived,
    // which is consumed and lost. `code` is written just for true, and may be null.
    bool WaitClosed(std::chrono::milliseconds timeout, int* code) override {
        beast::flat_buffer buffer;
        try {
            Await(io_, "WebSocket wait", [&](auto handler) { ws_.async_read(buffer, handler); }, Closer(), timeout);
        } catch (const std::runtime_error& error) {
            const std::string what = error.what();
            if (what.ends_with("timed out")) {
                return false;
            }
            if (code != nullptr) {
                *code = ws_.reason().code;
            }
            return true;  // closed, end of stream, reset
        }
        return false;  // a message came instead
    }

private:
    auto Closer() {
        return [this] { beast::get_lowest_layer(ws_).close(); };
    }

    // Declared before ws_, which is built on it and must be destroyed first.
    asio::io_context io_;
    websocket::stream<Stream> ws_;
};

}  // namespace

// If any step of Open throws, the half-open implementation is destroyed and the caller gets the
// exception, not a null pointer.
std::unique_ptr<WsClient> WsClient::Connect(const Endpoint& endpoint, const Headers& headers, const std::string& target) {
    if (endpoint.tls) {
#if !defined(_WIN32)
        auto impl = std::make_unique<WsImpl<TlsStream>>(ClientTls());
        impl->Open(endpoint, headers, target);
        return std::unique_ptr<WsClient>(new WsClient(std::move(impl)));
#else
        Fail("WSS", "this build has no TLS");
#endif
    }
    auto impl = std::make_unique<WsImpl<beast::tcp_stream>>();
    impl->Open(endpoint, headers, target);
    return std::unique_ptr<WsClient>(new WsClient(std::move(impl)));
}

WsClient::WsClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here because destroying impl_ needs the complete Impl type.
WsClient::~WsClient() = default;
void WsClient::Send(const std::string& text) { impl_->Send(text); }
std::string WsClient::Receive() { return impl_->Receive(); }
// Returns the next message whatever it is, so something the server pushed earlier and nobody has
// read would be taken for the answer.
std::string WsClient::Ask(const std::string& text) {
    Send(text);
    return Receive();
}
bool WsClient::WaitClosed(std::chrono::milliseconds timeout, int* code) { return impl_->WaitClosed(timeout, code); }

// ---- raw connections and ports

class RawConnection::Impl {
public:
    asio::io_context io;
    beast::tcp_stream stream{io};
};

// Plain TCP even if endpoint.tls is set: no handshake is done, and the test decides every byte.
RawConnection::RawConnection(const Endpoint& endpoint) : impl_(std::make_unique<Impl>()) {
    Connect(impl_->io, impl_->stream, endpoint);
}

RawConnection::~RawConnection() = default;

void RawConnection::Send(const std::string& bytes) {
    Await(
        impl_->io, "raw send", [&](auto handler) { asio::async_write(impl_->stream, asio::buffer(bytes), handler); },
        [&] { impl_->stream.close(); });
}

// Closes the sending half; the peer sees the end of the stream, while its answer can still be
// read.
void RawConnection::ShutdownSending() {
    error_code ignored;
    impl_->stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

// Collects bytes until the peer ends the connection or the time is up. `closed` must not be null;
// any read error, a reset included, sets it to true. The bytes received so far are returned in
// both cases.
std::string RawConnection::ReadUntilClosed(std::chrono::milliseconds timeout, bool* closed) {
    std::string received;
    char piece[4096];
    const auto deadline = Clock::now() + timeout;
    *closed = false;
    while (Clock::now() < deadline) {
        size_t count = 0;
        std::optional<error_code> result;
        impl_->stream.async_read_some(asio::buffer(piece), [&](error_code error, size_t n) {
            result = error;
            count = n;
        });
        impl_->io.restart();
        while (!result && impl_->io.run_one_until(deadline) > 0) {
        }
        if (!result) {
            // As in Await, the aborted read must complete before `piece`, `count` and `result` go
            // out of scope. The connection is closed afterwards.
            impl_->stream.close();
            impl_->io.restart();
            impl_->io.run();
            return received;
        }
        // Appended before the error is looked at; at the end of the stream the count is 0 and this
        // adds nothing.
        received.append(piece, count);
        if (*result) {
            *closed = true;
            return received;
        }
    }
    return received;
}

bool CanConnect(const std::string& address, uint16_t port) {
    asio::io_context io;
    beast::tcp_stream stream(io);
    try {
        Connect(io, stream, {port, false, address});
        return true;
    } catch (const std::runtime_error&) {
        return false;
    }
}

class HeldPort::Impl {
public:
    asio::io_context io;
    tcp::acceptor acceptor{io};
};

HeldPort::HeldPort(const std::string& address, uint16_t port) : impl_(std::make_unique<Impl>()) {
    const tcp::endpoint endpoint(asio::ip::make_address(address), port);
    // Each step runs only if the one before succeeded, so the first error is the one reported. The
    // port stays taken for as long as the object lives, and no connection is ever accepted.
    error_code error;
    impl_->acceptor.open(endpoint.protocol(), error);
    if (!error) {
        impl_->acceptor.bind(endpoint, error);
    }
    if (!error) {
        impl_->acceptor.listen(asio::socket_base::max_listen_connections, error);
    }
    if (error) {
        Fail("hold " + address + ":" + std::to_string(port), error.message());
    }
}

HeldPort::~HeldPort() = default;
// Asks the socket, so a port given as 0 comes back as the number the system chose.
uint16_t HeldPort::Port() const { return impl_->acceptor.local_endpoint().port(); }

// The temporary holder is gone when this returns: the port was free a moment ago but is not
// reserved.
uint16_t FreePort() { return HeldPort().Port(); }

}  // namespace vdm::refengine::test
