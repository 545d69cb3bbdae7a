// The request the device proxy sends to a device's engine, made from the one it received.
//
// Threads: plain functions; any thread.
#pragma once

#include <string>
#include <string_view>

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

namespace vdm::server {

struct ProxyTarget {
    std::string devid;   // decoded
    std::string any;     // the decoded rest of the path, from its "/"
    std::string query;   // as it came, without "?"
    bool hasQuery = false;
    std::uint16_t port = 0;  // the engine's on 127.0.0.1
    std::string clientIp;
};

// Hop-by-hop and inbound forwarding headers dropped; X-Forwarded-For the client's address,
// X-Forwarded-Host the inbound Host, X-Forwarded-Proto the inbound scheme, Forwarded host and
// proto, X-Forwarded-Prefix "/dev/<devid>" after any inbound prefix; Host the engine; the path
// encoded again from its decoded form and the query as it came. A WebSocket upgrade keeps its
// Connection and Upgrade headers; anything else goes without a Connection header (HTTP/1.1: the
// engine may keep the connection open for the next request).
boost::beast::http::request<boost::beast::http::string_body> MakeEngineRequest(
    const boost::beast::http::request<boost::beast::http::string_body>& inbound, const ProxyTarget& target,
    bool upgrade);

// Drops the hop-by-hop headers of a header block (and those its Connection header names), but
// Transfer-Encoding, which the relay re-frames.
template <class Fields>
void DropHopByHop(Fields& fields, bool keepTransferEncoding);

}  // namespace vdm::server

#include "vdm/server/proxy_headers_inl.h"
