// Inside the web server: the state its listeners and connections share. Members run on the
// network thread unless their comment says otherwise. Internal to web/.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <nlohmann/json.hpp>

#if VDM_ENGINE_HTTPS
#include <boost/asio/ssl/context.hpp>
#endif

#include "reference/engine/web/http_routes.h"
#include "reference/engine/web/web_server.h"

namespace vdm::refengine {

namespace web_limits {
using namespace std::chrono_literals;
// Limits that keep a stuck or hostile client from holding the server.
inline constexpr size_t kMaxConnections = 64;
inline constexpr uint32_t kBodyLimit = 16 * 1024;
inline constexpr uint32_t kHeaderLimit = 8 * 1024;
inline constexpr size_t kMessageLimit = 16 * 1024;
inline constexpr auto kRequestTimeout = 15s;  // a whole request, or the wait for the next one
inline constexpr auto kHandshakeTimeout = 10s;
inline constexpr auto kIdleTimeout = 60s;  // a silent WebSocket is pinged at half of it, closed at all of it
}  // namespace web_limits

// What the server keeps of each connection so that it can count and close them.
class WebConnection {
public:
    virtual ~WebConnection() = default;
    // Graceful: a WebSocket says goodbye first; otherwise the socket closes at once.
    virtual void Close(bool graceful) = 0;
};

class WebServer::Impl {
public:
    explicit Impl(Instance& instance);
    ~Impl();
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    // Control thread, before Run.
    bool Listen(uint32_t port, bool secure);
    bool LoadCertificate();
    void Run();
    // Control thread.
    void Stop(std::chrono::milliseconds timeout);

    // Any thread.
    Instance& Owner() const noexcept { return instance_; }
    uint32_t Status() const noexcept { return status_.load(std::memory_order_acquire); }
    uint16_t Port(bool secure) const noexcept { return secure ? httpsPort_ : httpPort_; }
    std::string HealthJson() const;
    void SetAppHealth(const std::string& json);
    const HttpListener& Listener(bool secure) const noexcept { return secure ? httpsListener_ : httpListener_; }

    // Network thread.
    boost::asio::io_context& Io() noexcept { return io_; }
    bool Stopping() const noexcept { return stopping_; }
    void Register(WebConnection* connection);
    void Unregister(WebConnection* connection);
    void WebSocketOpened() noexcept { websocketCount_.fetch_add(1, std::memory_order_relaxed); }
    void WebSocketClosed() noexcept { websocketCount_.fetch_sub(1, std::memory_order_relaxed); }
#if VDM_ENGINE_HTTPS
    boost::asio::ssl::context& Tls() { return *tls_; }
#endif

    // Runs `work` on the worker, then `done` with its result on the network thread.
    template <class Work, class Done>
    void OffThread(Work work, Done done) {
        boost::asio::post(slow_, [this, work = std::move(work), done = std::move(done)]() mutable {
            auto result = work();
            boost::asio::post(io_, [done = std::move(done), result = std::move(result)]() mutable {
                done(std::move(result));
            });
        });
    }

private:
    void Accept(boost::asio::ip::tcp::acceptor& acceptor, bool secure);
    void CloseAll(bool graceful);
    bool WaitLeft(std::chrono::steady_clock::time_point until);

    Instance& instance_;
    // Declared before the io_context: connections and the TLS context outlive the handlers that
    // the io_context destroys last.
    std::set<WebConnection*> connections_;
    std::atomic<size_t> connectionCount_{0};
    std::atomic<int> websocketCount_{0};
    std::atomic<uint32_t> status_{0};
    uint16_t httpPort_ = 0;
    uint16_t httpsPort_ = 0;
    HttpListener httpListener_;
    HttpListener httpsListener_;
    mutable std::mutex healthMutex_;
    nlohmann::json appHealth_;
#if VDM_ENGINE_HTTPS
    std::optional<boost::asio::ssl::context> tls_;
#endif
    boost::asio::io_context io_{1};
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    std::optional<boost::asio::ip::tcp::acceptor> httpAcceptor_;
    std::optional<boost::asio::ip::tcp::acceptor> httpsAcceptor_;
    std::optional<boost::asio::steady_timer> acceptRetry_;
    bool stopping_ = false;
    boost::asio::thread_pool slow_{1};  // log-ins
    std::mutex leftMutex_;
    std::condition_variable leftChanged_;
    bool left_ = false;  // the network thread has left its loop
    std::thread thread_;
};

// Serve one accepted connection: plain HTTP, or HTTPS with the server's TLS context.
void StartPlainSession(WebServer::Impl& server, boost::asio::ip::tcp::socket socket);
#if VDM_ENGINE_HTTPS
void StartTlsSession(WebServer::Impl& server, boost::asio::ip::tcp::socket socket);
#endif

}  // namespace vdm::refengine
