#include "service/config/device_key_name.h"

#include <algorithm>
#include <cstddef>

namespace vdm::service {

namespace {

std::string Replaced(std::string_view text, char from, char to) {
    std::string result(text);
    std::replace(result.begin(), result.end(), from, to);
    return result;
}

// The byte offset after the first `count` characters (code points) of UTF-8 `text`, or npos when
// it has no more than `count` of them.
std::size_t OffsetAfterCharacters(std::string_view text, std::size_t count) {
    std::size_t characters = 0;
    for (std::size_t offset = 0; offset < text.size(); ++offset) {
        const bool continuation = (static_cast<unsigned char>(text[offset]) & 0xC0) == 0x80;
        if (continuation) continue;
        if (characters == count) return offset;
        ++characters;
    }
    return std::string_view::npos;
}

}  // namespace

std::string DeviceKeyNameFromInstanceId(std::string_view instanceId) { return Replaced(instanceId, '\\', '#'); }

std::string DeviceKeyNameFromInterfacePath(std::string_view interfacePath) {
    constexpr std::size_t kPrefixCharacters = 4;  // "\\?\"
    std::string_view name = interfacePath;
    if (const std::size_t start = OffsetAfterCharacters(interfacePath, kPrefixCharacters);
        start != std::string_view::npos) {
        name = interfacePath.substr(start);
        name = name.substr(0, name.find("#{"));
    }
    return Replaced(name, '\\', '#');
}

std::string InstanceIdFromDeviceKeyName(std::string_view deviceKeyName) {
    return Replaced(deviceKeyName, '#', '\\');
}

bool IsPlainDeviceKeyName(std::string_view name) {
    // ":" would name another drive or a stream on Windows; a null character would cut the path.
    constexpr std::string_view kSeparators("/\\:\0", 4);
    return !name.empty() && name != "." && name != ".." && name.find_first_of(kSeparators) == std::string_view::npos;
}

}  // namespace vdm::service
