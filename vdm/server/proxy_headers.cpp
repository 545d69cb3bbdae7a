/*
 * Builds the request sent on to a device's engine. Values needed from the inbound forwarding
 * fields are read first, then all fields are copied, the hop-by-hop and forwarding ones dropped,
 * and the latter written afresh from the values read.
 */
#include "vdm/server/proxy_headers.h"

#include "tools/ginutils/forwarded_headers.h"
#include "vdm/server/request_path.h"

namespace vdm::server {

namespace http = boost::beast::http;

http::request<http::string_body> MakeEngineRequest(const http::request<http::string_body>& inbound,
                                                   const ProxyTarget& target, bool upgrade) {
    const std::string host(inbound[http::field::host]);
    ginutils::ForwardingHeaders forwarding{std::string(inbound["Forwarded"]), std::string(inbound["X-Forwarded-Host"]),
                                           std::string(inbound["X-Forwarded-Proto"])};
    const std::string scheme = ginutils::RequestScheme(forwarding, false);
    const std::string prefix = ginutils::ForwardedPrefix(inbound["X-Forwarded-Prefix"], "/dev/" + target.devid);

    // With any "/a b" and query "x=%20" the path becomes "/a%20b?x=%20"; hasQuery keeps a bare "?"
    // too.
    std::string path = EncodePath(target.any.empty() ? "/" : target.any);
    if (target.hasQuery) path += "?" + target.query;
    http::request<http::string_body> out(inbound.method(), path, 11);
    // A method unknown to Beast has no verb to copy, only its text.
    if (inbound.method() == http::verb::unknown) out.method_string(inbound.method_string());
    for (const auto& field : inbound) {
        // insert, unlike set, keeps repeated fields.
        out.insert(field.name_string(), field.value());
    }
    // Must run while the copied Connection field is still there, as it names further fields to
    // drop.
    DropHopByHop(out, false);
    for (const std::string_view name : {"Forwarded", "X-Forwarded-For", "X-Forwarded-Host", "X-Forwarded-Proto",
                                        "X-Forwarded-Prefix", "Host", "Content-Length"}) {
        out.erase(name);
    }
    out.set(http::field::host, "127.0.0.1:" + std::to_string(target.port));
    out.set("X-Forwarded-For", target.clientIp);
    if (!host.empty()) out.set("X-Forwarded-Host", host);
    out.set("X-Forwarded-Proto", scheme);
    std::string forwarded = ginutils::AddForwardedParameter("", "host", host);
    forwarded = ginutils::AddForwardedParameter(forwarded, "proto", scheme);
    out.set("Forwarded", forwarded);
    out.set("X-Forwarded-Prefix", prefix);
    if (upgrade) {
        out.set(http::field::connection, "Upgrade");
        out.set(http::field::upgrade, inbound[http::field::upgrade]);
    }
    out.body() = inbound.body();
    // A body that came chunked gets a Content-Length here, since its Transfer-Encoding was dropped
    // above.
    if (!out.body().empty() || inbound.has_content_length()) out.prepare_payload();
    return out;
}

}  // namespace vdm::server
