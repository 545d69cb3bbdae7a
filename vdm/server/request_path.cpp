/*
 * Splits a request target at its first "?" and turns paths from percent-encoded to decoded form
 * and back. The two conversions are not exact inverses: "%2F" decodes to "/", which EncodePath
 * then leaves as it is.
 */
#include "vdm/server/request_path.h"

namespace vdm::server {
namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool StaysInPath(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("-_.~$&+,/:;=@").find(c) != std::string_view::npos;
}

}  // namespace

TargetParts SplitTarget(std::string_view target) {
    const std::size_t question = target.find('?');
    // hasQuery tells "/a" from "/a?", whose query is empty as well.
    if (question == std::string_view::npos) return {target, {}, false};
    return {target.substr(0, question), target.substr(question + 1), true};
}

std::optional<std::string> DecodePath(std::string_view path) {
    std::string decoded;
    decoded.reserve(path.size());
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (path[i] != '%') {
            decoded += path[i];
            continue;
        }
        // Two characters must follow the "%": "%4" fails here, while "%41" gives 4 * 16 + 1 = 65,
        // "A".
        if (i + 2 >= path.size()) return std::nullopt;
        const int high = HexValue(path[i + 1]);
        const int low = HexValue(path[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        decoded += static_cast<char>(high * 16 + low);
        // Steps over both digits, so decoded text is not decoded again: "%2541" gives "%41".
        i += 2;
    }
    return decoded;
}

std::string EncodePath(std::string_view path) {
    static constexpr std::string_view kHex = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(path.size());
    for (const char c : path) {
        if (StaysInPath(c)) {
            encoded += c;
        } else {
            // Unsigned, so that a byte from 0x80 up can not give a negative index.
            const auto byte = static_cast<unsigned char>(c);
            encoded += '%';
            encoded += kHex[byte >> 4];
            encoded += kHex[byte & 0xFu];
        }
    }
    return encoded;
}

}  // namespace vdm::server
