// Inside the server: the state its connections share. Everything but the constructor, Start and
// Close runs on the server's thread. Internal to vdm/server.
#pragma once

// Asio's inlined code trips the null-dereference analysis at -O2; the warning says nothing about ours.
#pragma GCC diagnostic ignored "-Wnull-dereference"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

#include "platform/core/thread_start.h"
#include "tools/ginutils/html_template.h"
#include "tools/ginutils/static_files.h"
#include "vdm/server/server.h"

namespace vdm::server {

// Awaits an operation for its error code and results together, instead of an exception.
inline constexpr auto kTuple = boost::asio::as_tuple(boost::asio::use_awaitable);

namespace limits {
using namespace std::chrono_literals;
inline constexpr auto kRead = 10s;   // a whole request, or the wait for the next one
inline constexpr auto kWrite = 10s;  // a whole answer, or each piece of a streamed one
inline constexpr std::uint32_t kHeaderBlock = 1024 * 1024;
inline constexpr std::uint64_t kRequestBody = 16 * 1024 * 1024;
}  // namespace limits

using StringRequest = boost::beast::http::request<boost::beast::http::string_body>;
using StringResponse = boost::beast::http::response<boost::beast::http::string_body>;

// An answer to `request` (its HTTP version and keep-alive; for HEAD the length without the body).
StringResponse MakeResponse(unsigned status, std::string_view contentType, std::string body, const StringRequest& request);

class ServerHandler::Impl {
public:
    Impl(Listener listener, devices::DeviceManager& devices, ServerSettings settings, ginutils::StaticFiles files,
         ginutils::TemplateSet templates, ginutils::TemplateValue data);
    ~Impl();

    void Start();
    void Close();
    std::string Address() const { return address_; }
    std::uint16_t Port() const noexcept { return port_; }

    // Server thread.
    bool Closing() const noexcept { return closing_; }
    devices::DeviceManager& Devices() noexcept { return devices_; }

    // A running task (connection, splice direction) while the object lives: Close waits for all.
    class Task {
    public:
        explicit Task(Impl& server);
        ~Task();
        Task(const Task&) = delete;
        Task& operator=(const Task&) = delete;

    private:
        Impl& server_;
    };

    // Something Close must close (a socket), for as long as the object lives.
    class Closer {
    public:
        Closer(Impl& server, std::function<void()> close);
        ~Closer();
        Closer(const Closer&) = delete;
        Closer& operator=(const Closer&) = delete;

    private:
        Impl& server_;
        std::uint64_t id_;
    };

private:
    boost::asio::awaitable<void> Accept();
    boost::asio::awaitable<void> Session(boost::asio::ip::tcp::socket socket);
    StringResponse Answer(const StringRequest& request);
    StringResponse Page(const StringRequest& request);

    devices::DeviceManager& devices_;
    const ServerSettings settings_;
    const ginutils::StaticFiles files_;
    const ginutils::TemplateSet templates_;
    const ginutils::TemplateValue data_;
    const std::string address_;
    const std::uint16_t port_;

    bool closing_ = false;
    std::uint64_t nextCloser_ = 0;
    std::map<std::uint64_t, std::function<void()>> closers_;

    std::mutex tasksMutex_;
    std::condition_variable tasksEnded_;
    int tasks_ = 0;
    std::once_flag closeOnce_;
    platform::Thread thread_;
    // Last, so destroyed first: tasks the io_context still holds (not yet started, or the
    // bridge's) end while everything they touch is still there.
    std::unique_ptr<boost::asio::io_context> io_;
    std::unique_ptr<boost::asio::ip::tcp::acceptor> acceptor_;
};

// The engine connection a client connection keeps after a proxied answer that allowed it, for its
// next request to the same device. Owned by the client connection's task; server thread only.
class KeptEngine {
public:
    // The kept socket when it was kept for this device and port; any other is closed.
    std::optional<boost::asio::ip::tcp::socket> Take(const std::string& devid, std::uint16_t port);
    void Keep(std::string devid, std::uint16_t port, boost::asio::ip::tcp::socket socket);
    // Closes the kept socket, if any (no operation is ever pending on it while it is kept).
    void Drop() noexcept;

private:
    std::optional<boost::asio::ip::tcp::socket> socket_;
    std::string devid_;
    std::uint16_t port_ = 0;
};

// The device proxy for a request under "/dev/<devid>/": answers it (404, 403, 502, or the
// engine's answer streamed through) on `client`, or joins the two connections after a switch of
// protocols. The engine connection in `kept` is used again when it fits; the one of this request
// is left there when the engine allowed it. Returns whether the client's connection may carry
// another request.
boost::asio::awaitable<bool> ProxyDevice(ServerHandler::Impl& server, boost::beast::tcp_stream& client,
                                         boost::beast::flat_buffer& clientBuffer, KeptEngine& kept,
                                         StringRequest& request, std::string devid, std::string any,
                                         std::string_view query, std::string clientIp);

// Writes an answer within the write limit; false when the connection failed.
boost::asio::awaitable<bool> WriteAnswer(boost::beast::tcp_stream& stream, StringResponse& response);

}  // namespace vdm::server
