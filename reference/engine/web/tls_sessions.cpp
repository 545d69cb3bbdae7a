// HTTPS connections and their WebSockets (Linux builds with OpenSSL only).
#include "reference/engine/web/web_sessions.h"

namespace vdm::refengine {

void StartTlsSession(WebServer::Impl& server, boost::asio::ip::tcp::socket socket) {
    std::make_shared<web_sessions::HttpSession<web_sessions::TlsStream>>(
        server, boost::beast::tcp_stream(std::move(socket)), server.Tls())
        ->Run();
}

}  // namespace vdm::refengine
