// The hook through which the manager's HTTP server hands a WebSocket upgrade request for
// "/_bridge" (with its connection) to the bridge. The server calls it on one of its threads and
// keeps no part of the connection. The socket must belong to an io_context (run by any number of
// threads); the bridge answers on a strand of it.
#pragma once

#include <functional>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

namespace vdm::webview {

using BridgeUpgrade = std::function<void(boost::asio::ip::tcp::socket socket,
                                         boost::beast::http::request<boost::beast::http::string_body> request)>;

}  // namespace vdm::webview
