// DropHopByHop for any header block. Included by proxy_headers.h.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <boost/beast/http/field.hpp>

namespace vdm::server {

// Works in two passes: it first collects the names listed in every Connection field, then erases
// those and the fixed set of hop-by-hop fields.
template <class Fields>
void DropHopByHop(Fields& fields, bool keepTransferEncoding) {
    namespace http = boost::beast::http;
    // Owned copies, because a token may name Connection itself, and erasing that field would free
    // the text a view points to.
    std::vector<std::string> named;
    for (auto range = fields.equal_range(http::field::connection); range.first != range.second; ++range.first) {
        std::string_view value = range.first->value();
        // "close, X-Trace" gives "close" and "X-Trace"; blanks around a token and empty tokens are
        // skipped.
        while (!value.empty()) {
            const std::size_t comma = value.find(',');
            std::string_view token = value.substr(0, comma);
            while (!token.empty() && (token.front() == ' ' || token.front() == '\t')) token.remove_prefix(1);
            while (!token.empty() && (token.back() == ' ' || token.back() == '\t')) token.remove_suffix(1);
            if (!token.empty()) named.emplace_back(token);
            if (comma == std::string_view::npos) break;
            value.remove_prefix(comma + 1);
        }
    }
    for (const std::string& name : named) {
        // Transfer-Encoding stays even when Connection names it, in whatever letter case.
        if (keepTransferEncoding && http::string_to_field(name) == http::field::transfer_encoding) continue;
        fields.erase(name);
    }
    for (const http::field field : {http::field::connection, http::field::proxy_connection, http::field::keep_alive,
                                    http::field::proxy_authenticate, http::field::proxy_authorization, http::field::te,
                                    http::field::trailer, http::field::upgrade}) {
        fields.erase(field);
    }
    if (!keepTransferEncoding) fields.erase(http::field::transfer_encoding);
}

}  // namespace vdm::server
