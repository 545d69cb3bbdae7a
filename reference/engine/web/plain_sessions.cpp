// Plain HTTP connections and their WebSockets.
#include "reference/engine/web/web_sessions.h"

namespace vdm::refengine {

void StartPlainSession(WebServer::Impl& server, boost::asio::ip::tcp::socket socket) {
    std::make_shared<web_sessions::HttpSession<boost::beast::tcp_stream>>(server, std::move(socket))->Run();
}

}  // namespace vdm::refengine
