// The forwarding headers a reverse proxy reads and writes (Forwarded, X-Forwarded-*), as pure
// functions over header values.
//
// Threads: plain functions; any thread.
#pragma once

#include <string>
#include <string_view>

namespace vdm::ginutils {

// The text before the first comma, blanks around it removed.
std::string_view FirstForwardedValue(std::string_view header);

// The parameter `name` (letter case ignored) of the first element of a Forwarded header: blanks
// trimmed and surrounding double quotes removed; empty when absent.
std::string ForwardedParameter(std::string_view forwarded, std::string_view name);

// The forwarding headers of one request (empty: absent).
struct ForwardingHeaders {
    std::string forwarded;
    std::string xForwardedHost;
    std::string xForwardedProto;
};

// The first value of the X-Forwarded header if non-empty, else the Forwarded parameter.
std::string UpstreamForwardedValue(std::string_view xForwarded, std::string_view forwarded, std::string_view parameter);

// A Forwarded parameter value: in double quotes when it holds ":", "[" or "]" and is not quoted
// already.
std::string QuoteForwardedValue(std::string_view value);

// Adds `name`=`value` to a Forwarded header unless the value is empty or the header has that
// parameter: alone in an empty header, at the end of the first element of a list, or after ";".
std::string AddForwardedParameter(std::string_view forwarded, std::string_view name, std::string_view value);

// The request's own upstream host (or proto) if any, else `fallback`, set as the one
// X-Forwarded-Host (or -Proto) value and added to Forwarded.
void SetForwardedHost(ForwardingHeaders& headers, std::string_view fallback);
void SetForwardedProto(ForwardingHeaders& headers, std::string_view fallback);

// The upstream forwarded proto if any, else "https" over TLS, else "http".
std::string RequestScheme(const ForwardingHeaders& headers, bool tls);

// X-Forwarded-Prefix for a request forwarded from under `prefix`: the prefix without one trailing
// "/", after the inbound value (without one trailing "/") when that is non-empty.
std::string ForwardedPrefix(std::string_view inbound, std::string_view prefix);

}  // namespace vdm::ginutils
