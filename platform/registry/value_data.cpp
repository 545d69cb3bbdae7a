/*
 * Builds the bytes stored as registry values: text turns from UTF-8 into UTF-16 code units and
 * numbers into four bytes, both low byte first whatever the machine's own byte order.
 */
#include "platform/registry/registry.h"
#include "platform/core/text.h"

namespace vdm::platform {
namespace {

void AppendText(std::vector<std::byte>& data, std::string_view utf8, bool terminated) {
    for (const char16_t unit : FromUtf8(utf8)) {
        data.push_back(static_cast<std::byte>(unit & 0xFF));
        data.push_back(static_cast<std::byte>(unit >> 8));
    }
    if (terminated) data.insert(data.end(), 2, std::byte{0});
}

}  // namespace

std::vector<std::byte> TextValueData(std::string_view utf8, bool terminated) {
    std::vector<std::byte> data;
    AppendText(data, utf8, terminated);
    return data;
}

std::vector<std::byte> MultiTextValueData(std::span<const std::string> texts) {
    std::vector<std::byte> data;
    for (const std::string& text : texts) AppendText(data, text, true);
    // One more zero unit ends the list: "a" alone gives 61 00 00 00 00 00, no texts give 00 00.
    data.insert(data.end(), 2, std::byte{0});
    return data;
}

std::vector<std::byte> DwordValueData(std::uint32_t value) {
    std::vector<std::byte> data;
    for (int shift = 0; shift < 32; shift += 8) data.push_back(static_cast<std::byte>((value >> shift) & 0xFF));
    return data;
}

}  // namespace vdm::platform
