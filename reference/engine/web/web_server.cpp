// The web server's listeners, its network thread and its stop. The connections live in
// plain_sessions.cpp and tls_sessions.cpp.
#include "reference/engine/web/web_server.h"

// Asio's inlined code trips the null-dereference analysis at -O2; the warning says nothing about ours.
#pragma GCC diagnostic ignored "-Wnull-dereference"

#include <algorithm>
#include <vector>

#if VDM_ENGINE_HTTPS
#include <boost/asio/ssl/context.hpp>
#endif

#include "platform/network/listening_socket.h"
#include "reference/engine/engine_log.h"
#include "reference/engine/ssl_paths.h"
#include "reference/engine/web/web_server_impl.h"
#include "service/contracts/engine_api.h"

namespace vdm::refengine {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Impl = WebServer::Impl;
using namespace std::chrono_literals;

constexpr auto kAcceptRetry = 100ms;

std::string Describe(const boost::system::error_code& error) { return error.message(); }

}  // namespace

// The work guard keeps io_.run from returning while no handler is pending; Stop gives it up.
Impl::Impl(Instance& instance) : instance_(instance), work_(asio::make_work_guard(io_)) {}

Impl::~Impl() { Stop(1000ms); }

// Starts the one thread that runs the handlers. left_ is set under the lock after io_.run has
// returned and stays set, so WaitLeft sees it even when it starts waiting later.
void Impl::Run() {
    thread_ = std::thread([this] {
        io_.run();
        const std::lock_guard lock(leftMutex_);
        left_ = true;
        leftChanged_.notify_all();
    });
}

void Impl::Register(WebConnection* connection) {
    connections_.insert(connection);
    // connections_ has no lock and belongs to the network thread; the atomic copy of its size is
    // for HealthJson, which other threads may call. Relaxed is enough, as no other data hangs on
    // the number.
    connectionCount_.store(connections_.size(), std::memory_order_relaxed);
}

void Impl::Unregister(WebConnection* connection) {
    connections_.erase(connection);
    connectionCount_.store(connections_.size(), std::memory_order_relaxed);
}

// Opens, sets, binds and listens, each step only when the one before left no error, so the log
// gives the first failure. A failed acceptor is reset, and Stop then finds nothing to close.
bool Impl::Listen(uint32_t port, bool secure) {
    const char* const kind = secure ? "HTTPS" : "HTTP";
    // Tested before the cast to 16 bits, which would turn 65537 into port 1.
    if (port > 65535) {
        Log(LogSeverity::error, std::string("web server: the ") + kind + " port " + std::to_string(port) + " is not a port");
        return false;
    }
    std::optional<tcp::acceptor>& acceptor = secure ? httpsAcceptor_ : httpAcceptor_;
    const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), static_cast<uint16_t>(port));
    boost::system::error_code error;
    acceptor.emplace(io_);
    acceptor->open(endpoint.protocol(), error);
    if (!error) {
        // A port another server listens on is refused; a restarted server still binds.
        acceptor->set_option(platform::ListeningAddressSetting(), error);
    }
    if (!error) {
        acceptor->bind(endpoint, error);
    }
    if (!error) {
        acceptor->listen(asio::socket_base::max_listen_connections, error);
    }
    if (error) {
        Log(LogSeverity::error, std::string("web server: ") + kind + " can not listen on 127.0.0.1:" +
                                    std::to_string(port) + ": " + Describe(error));
        acceptor.reset();
        return false;
    }
    const uint16_t bound = acceptor->local_endpoint().port();
    (secure ? httpsPort_ : httpPort_) = bound;
    HttpListener& listener = secure ? httpsListener_ : httpListener_;
    listener = {bound, secure, [this] { return HealthJson(); }};
    status_.fetch_or(secure ? TOLVIX_WEBSERVER_HTTPS_RUNNING : TOLVIX_WEBSERVER_HTTP_RUNNING);
    // Only queues the first accept. Nothing is served until Run starts the thread, and early
    // clients wait in the socket's backlog.
    Accept(*acceptor, secure);
    Log(LogSeverity::info, std::string("web server: ") + kind + " on http" + (secure ? "s" : "") + "://127.0.0.1:" +
                               std::to_string(bound) + "/");
    return true;
}

bool Impl::LoadCertificate() {
#if VDM_ENGINE_HTTPS
    const SslPaths paths = SslPaths::FromEnvironment();
    // A variable set to an empty text counts as missing.
    if (!paths.certificate || paths.certificate->empty() || !paths.privateKey || paths.privateKey->empty()) {
        Log(LogSeverity::error,
            "web server: HTTPS not started: SSL_CERTIFICATE_PATH and SSL_PRIVATE_PATH must name the certificate "
            "and private key PEM files");
        return false;
    }
    using asio::ssl::context;
    tls_.emplace(context::tls_server);
    // With these versions switched off, TLS 1.2 is the oldest a client can use.
    tls_->set_options(context::default_workarounds | context::no_sslv2 | context::no_sslv3 | context::no_tlsv1 |
                      context::no_tlsv1_1 | context::single_dh_use);
    boost::system::error_code error;
    const std::string& certificate = *paths.certificate;
    tls_->use_certificate_chain_file(certificate, error);
    if (error) {
        Log(LogSeverity::error, std::string("web server: HTTPS not started: can not use the certificate ") +
                                    certificate + ": " + Describe(error));
        tls_.reset();
        return false;
    }
    const std::string& key = *paths.privateKey;
    // Loaded after the certificate, so that OpenSSL can refuse a key that does not belong to it
    // here rather than in a handshake.
    tls_->use_private_key_file(key, context::pem, error);
    if (error) {
        Log(LogSeverity::error,
            std::string("web server: HTTPS not started: can not use the private key ") + key + ": " + Describe(error));
        tls_.reset();
        return false;
    }
    return true;
#else
    Log(LogSeverity::error, "web server: HTTPS is not available in this build");
    return false;
#endif
}

// Takes one connection and then calls itself for the next. The handler keeps a reference to the
// acceptor, so the optional that holds it must not be reset once accepting has begun.
void Impl::Accept(tcp::acceptor& acceptor, bool secure) {
    acceptor.async_accept([this, &acceptor, secure](boost::system::error_code error, tcp::socket socket) {
        if (stopping_ || error == asio::error::operation_aborted) {
            return;
        }
        if (error) {
            // Out of descriptors and the like: try again shortly rather than spin.
            Log(LogSeverity::warn, "web server: accept failed: " + Describe(error));
            acceptRetry_.emplace(io_, kAcceptRetry);
            acceptRetry_->async_wait([this, &acceptor, secure](boost::system::error_code waitError) {
                if (!waitError && !stopping_) {
                    Accept(acceptor, secure);
                }
            });
            return;
        }
        // At the limit the new socket is closed without an HTTP answer, and accepting goes on, so
        // clients get in again once a connection ends.
        if (connections_.size() >= web_limits::kMaxConnections) {
            Log(LogSeverity::warn, "web server: too many connections, one refused");
            boost::system::error_code ignored;
            socket.close(ignored);
        } else if (secure) {
#if VDM_ENGINE_HTTPS
            StartTlsSession(*this, std::move(socket));
#endif
        } else {
            StartPlainSession(*this, std::move(socket));
        }
        Accept(acceptor, secure);
    });
}

void Impl::CloseAll(bool graceful) {
    // Closing may end a connection at once, which unregisters it: walk a copy.
    const std::vector<WebConnection*> open(connections_.begin(), connections_.end());
    for (WebConnection* connection : open) {
        // Compares the pointer without following it, since an earlier Close in this loop may have
        // ended this connection too.
        if (connections_.contains(connection)) {
            connection->Close(graceful);
        }
    }
}

bool Impl::WaitLeft(std::chrono::steady_clock::time_point until) {
    std::unique_lock lock(leftMutex_);
    return leftChanged_.wait_until(lock, until, [this] { return left_; });
}

// With a timeout of 1000 ms the hard close comes at 500 ms and io_.stop at 1000 ms; a timeout of 0
// is raised to 10 ms, in halves of 5. Call it from another thread than the network thread, which
// it joins.
void Impl::Stop(std::chrono::milliseconds timeout) {
    // Nothing to do when Run was never called, as after a failed Start, or when an earlier Stop
    // has joined the thread; the destructor relies on this.
    if (!thread_.joinable()) {
        return;
    }
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + std::max(timeout, std::chrono::milliseconds(10));
    status_.store(0, std::memory_order_release);
    // Handlers on the network thread use the acceptors and connections without a lock, so closing
    // them has to happen there too.
    asio::post(io_, [this] {
        stopping_ = true;
        boost::system::error_code ignored;
        for (std::optional<tcp::acceptor>* acceptor : {&httpAcceptor_, &httpsAcceptor_}) {
            if (*acceptor) {
                (*acceptor)->close(ignored);
            }
        }
        if (acceptRetry_) {
            acceptRetry_->cancel();
        }
        CloseAll(true);
        // Without this io_.run would wait for more work, and the stop would last until the
        // deadline.
        work_.reset();
    });
    // Half the time for WebSockets to say goodbye, then the sockets close hard; what still runs at
    // the deadline is abandoned with the io_context.
    if (!WaitLeft(start + (deadline - start) / 2)) {
        asio::post(io_, [this] { CloseAll(false); });
        if (!WaitLeft(deadline)) {
            // Makes io_.run return without the handlers still pending, so thread_.join waits at
            // most for the one that is running.
            io_.stop();
        }
    }
    thread_.join();
    slow_.join();
    Log(LogSeverity::info, "web server stopped");
}

std::string Impl::HealthJson() const {
    const uint32_t status = Status();
    nlohmann::json health{{"http", (status & TOLVIX_WEBSERVER_HTTP_RUNNING) != 0},
                          {"https", (status & TOLVIX_WEBSERVER_HTTPS_RUNNING) != 0},
                          {"connections", connectionCount_.load(std::memory_order_relaxed)},
                          {"websockets", websocketCount_.load(std::memory_order_relaxed)}};
    const std::lock_guard lock(healthMutex_);
    health["app"] = appHealth_;
    return health.dump();
}

void Impl::SetAppHealth(const std::string& json) {
    nlohmann::json value = nlohmann::json::parse(json, nullptr, false);
    // Text that is not JSON is kept as a JSON string: {"ok":true} shows up under app as an object,
    // the bare word fine as "fine".
    if (value.is_discarded()) {
        value = json;
    }
    const std::lock_guard lock(healthMutex_);
    appHealth_ = std::move(value);
}

// One running listener is enough: a failed HTTP port does not keep HTTPS from starting, nor the
// other way round. Port 0 means not wanted, and with both 0 the result is null without an error in
// the log. Run comes last, so the listeners are set up before the network thread exists.
std::unique_ptr<WebServer> WebServer::Start(Instance& instance, uint32_t httpPort, uint32_t httpsPort) {
    auto impl = std::make_unique<Impl>(instance);
    if (httpPort != 0) {
        impl->Listen(httpPort, false);
    }
    if (httpsPort != 0 && impl->LoadCertificate()) {
        impl->Listen(httpsPort, true);
    }
    if (impl->Status() == 0) {
        if (httpPort != 0 || httpsPort != 0) {
            Log(LogSeverity::error, "web server not started: no listener runs");
        }
        return nullptr;
    }
    impl->Run();
    return std::unique_ptr<WebServer>(new WebServer(std::move(impl)));
}

WebServer::WebServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defaulted here, where Impl is complete and can be deleted; its destructor runs Stop with one
// second.
WebServer::~WebServer() = default;
uint32_t WebServer::Status() const noexcept { return impl_->Status(); }
uint16_t WebServer::HttpPort() const noexcept { return impl_->Port(false); }
uint16_t WebServer::HttpsPort() const noexcept { return impl_->Port(true); }
void WebServer::Stop(std::chrono::milliseconds timeout) { impl_->Stop(timeout); }
void WebServer::SetAppHealth(const std::string& json) { impl_->SetAppHealth(json); }
std::string WebServer::HealthJson() const { return impl_->HealthJson(); }
const Instance& WebServer::Owner() const noexcept { return impl_->Owner(); }

}  // namespace vdm::refengine
