/*
 * Opens a TCP acceptor on the IPv4 loopback address and hands it back together with its io_context
 * in a movable Listener, or returns an error text.
 */
#include "vdm/server/server.h"

#include "platform/network/listening_socket.h"

namespace vdm::server {

Listener::Listener() = default;
Listener::Listener(Listener&&) noexcept = default;
Listener& Listener::operator=(Listener&&) noexcept = default;
Listener::~Listener() = default;

std::string Listener::Address() const { return "127.0.0.1:" + std::to_string(port_); }

std::expected<Listener, std::string> OpenLoopbackListener() {
    namespace asio = boost::asio;
    Listener listener;
    listener.io_ = std::make_unique<asio::io_context>(1);
    listener.acceptor_ = std::make_unique<asio::ip::tcp::acceptor>(*listener.io_);
    // Port 0 asks the system for a free port, so the real number exists only after bind and is
    // read back from the acceptor below.
    const asio::ip::tcp::endpoint endpoint(asio::ip::address_v4::loopback(), 0);
    boost::system::error_code error;
    listener.acceptor_->open(endpoint.protocol(), error);
    // Each step runs only while error is still clear, so the message names the first failure.
    if (!error) listener.acceptor_->set_option(platform::ListeningAddressSetting(), error);
    if (!error) listener.acceptor_->bind(endpoint, error);
    if (!error) listener.acceptor_->listen(asio::socket_base::max_listen_connections, error);
    if (error) return std::unexpected("can not listen on 127.0.0.1: " + error.message());
    listener.port_ = listener.acceptor_->local_endpoint().port();
    return listener;
}

}  // namespace vdm::server
