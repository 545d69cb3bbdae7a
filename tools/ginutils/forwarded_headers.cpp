/*
 * Works out the host, scheme and path prefix to pass on behind a proxy. For host and proto, the
 * X-Forwarded value comes first, then the parameter of the Forwarded header, then the caller's
 * fallback; the result replaces the X-Forwarded value and is added to Forwarded if the parameter
 * is not there yet. Of a comma-separated list only the first element is read or extended, the one
 * that stands for the hop nearest the client.
 */
#include "tools/ginutils/forwarded_headers.h"

namespace vdm::ginutils {
namespace {

std::string_view Strip(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// Folds ASCII letters only, whatever the locale: "Host" equals "host", and other bytes must match
// exactly.
bool SameLetters(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// ForwardedParameter returns an empty text both for "host=" and for no host at all. This tells
// them apart, so that AddForwardedParameter does not add a parameter a second time.
bool HasParameter(std::string_view forwarded, std::string_view name) {
    std::string_view first = forwarded.substr(0, forwarded.find(','));
    while (!first.empty()) {
        const std::size_t semicolon = first.find(';');
        const std::string_view element = first.substr(0, semicolon);
        if (SameLetters(Strip(element.substr(0, element.find('='))), name) &&
            element.find('=') != std::string_view::npos) {
            return true;
        }
        if (semicolon == std::string_view::npos) break;
        first.remove_prefix(semicolon + 1);
    }
    return false;
}

void SetForwarded(std::string& xForwarded, std::string& forwarded, std::string_view name, std::string_view fallback) {
    std::string value = UpstreamForwardedValue(xForwarded, forwarded, name);
    if (value.empty()) value = fallback;
    // Cuts a list down to its first value: "a, b" becomes "a". If the fallback is empty too, this
    // becomes empty and Forwarded stays as it is.
    xForwarded = value;
    forwarded = AddForwardedParameter(forwarded, name, value);
}

}  // namespace

std::string_view FirstForwardedValue(std::string_view header) { return Strip(header.substr(0, header.find(','))); }

std::string ForwardedParameter(std::string_view forwarded, std::string_view name) {
    std::string_view first = forwarded.substr(0, forwarded.find(','));
    while (true) {
        const std::size_t semicolon = first.find(';');
        const std::string_view element = first.substr(0, semicolon);
        const std::size_t equals = element.find('=');
        if (equals != std::string_view::npos && SameLetters(Strip(element.substr(0, equals)), name)) {
            std::string_view value = Strip(element.substr(equals + 1));
            // Takes off one pair of quotes; the size test keeps a single quote character from
            // counting as both ends.
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
            return std::string(value);
        }
        if (semicolon == std::string_view::npos) return {};
        first.remove_prefix(semicolon + 1);
    }
}

std::string UpstreamForwardedValue(std::string_view xForwarded, std::string_view forwarded, std::string_view parameter) {
    const std::string_view first = FirstForwardedValue(xForwarded);
    // A header that is blank or starts with a comma has an empty first value and counts as absent.
    if (!first.empty()) return std::string(first);
    return ForwardedParameter(forwarded, parameter);
}

// Colons and brackets may not stand unquoted in a Forwarded value: example.com:8080 gets quotes,
// example.com does not. A value that starts with a quote is taken as quoted already.
std::string QuoteForwardedValue(std::string_view value) {
    if (value.starts_with('"') || value.find_first_of(":[]") == std::string_view::npos) return std::string(value);
    return "\"" + std::string(value) + "\"";
}

std::string AddForwardedParameter(std::string_view forwarded, std::string_view name, std::string_view value) {
    if (value.empty() || HasParameter(forwarded, name)) return std::string(forwarded);
    const std::string parameter = std::string(name) + "=" + QuoteForwardedValue(value);
    const std::string_view trimmed = Strip(forwarded);
    if (trimmed.empty()) return parameter;
    const std::size_t comma = trimmed.find(',');
    if (comma == std::string_view::npos) return std::string(trimmed) + ";" + parameter;
    // Extends the first element and keeps the rest: "for=a, for=b" with proto https becomes
    // "for=a;proto=https, for=b".
    return std::string(Strip(trimmed.substr(0, comma))) + ";" + parameter + std::string(trimmed.substr(comma));
}

void SetForwardedHost(ForwardingHeaders& headers, std::string_view fallback) {
    SetForwarded(headers.xForwardedHost, headers.forwarded, "host", fallback);
}

void SetForwardedProto(ForwardingHeaders& headers, std::string_view fallback) {
    SetForwarded(headers.xForwardedProto, headers.forwarded, "proto", fallback);
}

// The proxy's word goes before tls, which serves only as the last resort: a client may use https
// up to the proxy and the proxy plain http from there.
std::string RequestScheme(const ForwardingHeaders& headers, bool tls) {
    std::string scheme = UpstreamForwardedValue(headers.xForwardedProto, headers.forwarded, "proto");
    if (!scheme.empty()) return scheme;
    return tls ? "https" : "http";
}

// Drops at most one trailing slash from each part: "/a/" and "/b/" give "/a/b", and a prefix of
// "/" adds nothing.
std::string ForwardedPrefix(std::string_view inbound, std::string_view prefix) {
    if (prefix.ends_with('/')) prefix.remove_suffix(1);
    if (inbound.ends_with('/')) inbound.remove_suffix(1);
    return std::string(inbound) + std::string(prefix);
}

}  // namespace vdm::ginutils
