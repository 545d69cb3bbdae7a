/*
 * Checks a name one code point at a time, counting its UTF-16 length along the way.
 */
#include "vdm/devices/device_key_name.h"

#include "platform/core/text.h"

namespace vdm::devices {

bool IsDeviceKeyName(std::string_view text) {
    // "." and ".." name no key of their own in a folder-backed store.
    if (text.empty() || text == "." || text == "..") return false;
    std::size_t units = 0;
    for (std::string_view rest = text; !rest.empty();) {
        const platform::DecodedCodePoint decoded = platform::DecodeUtf8(rest);
        // Malformed input decodes to U+FFFD, but that character can also be written validly as EF
        // BF BD, so only another spelling is refused.
        if (decoded.point == U'\uFFFD' && rest.substr(0, decoded.length) != "\xEF\xBF\xBD") return false;
        if (decoded.point == U'\\' || decoded.point == U'/' || decoded.point < 0x20 || decoded.point == 0x7F) {
            return false;
        }
        units += platform::EncodeUtf16(decoded.point).count;
        if (units > kMaxDeviceKeyNameLength) return false;
        rest.remove_prefix(decoded.length);
    }
    return true;
}

}  // namespace vdm::devices
