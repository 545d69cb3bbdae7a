/*
 * Converts between raw registry data and texts, lists and numbers. Each read asks for one value
 * type and gives nothing when the registry reports an error, so a missing value and one of another
 * type look the same to the caller. Writes return the registry's status and act on the key itself,
 * while reads can also name a subkey.
 */
#include "reference/driver/registry_values.h"

#include <cstddef>
#include <cstring>

#include "platform/core/system_error.h"
#include "platform/core/text.h"

namespace vdm::vaudiod {

using namespace platform;

namespace {

// Joins byte pairs low byte first, whatever the host's byte order: 41 00 becomes 0x0041, "A". An
// odd last byte is ignored.
std::u16string Utf16Units(const std::vector<std::byte>& data) {
    std::u16string units(data.size() / 2, u'\0');
    for (std::size_t index = 0; index < units.size(); ++index) {
        units[index] = static_cast<char16_t>(std::to_integer<unsigned>(data[2 * index]) |
                                             std::to_integer<unsigned>(data[2 * index + 1]) << 8);
    }
    return units;
}

}  // namespace

std::optional<std::string> ReadString(const RegistryKey& key, std::string_view subKey, std::string_view name) {
    std::uint32_t type = 0;
    std::vector<std::byte> data;
    if (ReadValue(key, subKey, name, kRrfRtRegSz, type, data) != kErrorSuccess) return std::nullopt;
    std::u16string units = Utf16Units(data);
    // The text ends at the first NUL; data stored without one is used whole.
    if (const auto end = units.find(u'\0'); end != std::u16string::npos) units.resize(end);
    return ToUtf8(units);
}

std::optional<std::vector<std::string>> ReadMultiString(const RegistryKey& key, std::string_view subKey,
                                                        std::string_view name) {
    std::uint32_t type = 0;
    std::vector<std::byte> data;
    if (ReadValue(key, subKey, name, kRrfRtRegMultiSz, type, data) != kErrorSuccess) return std::nullopt;
    const std::u16string units = Utf16Units(data);
    std::vector<std::string> texts;
    std::size_t start = 0;
    // For "a", NUL, "bc", NUL, NUL the texts start at 0 and 2; at 5 the next NUL is found at once
    // and the loop ends. A last text without its NUL is still taken, and empty data gives an empty
    // list, not a failure.
    while (start < units.size()) {
        std::size_t end = units.find(u'\0', start);
        if (end == std::u16string::npos) end = units.size();
        if (end == start) break;  // the closing empty string
        texts.push_back(ToUtf8(std::u16string_view(units).substr(start, end - start)));
        start = end + 1;
    }
    return texts;
}

std::optional<std::uint32_t> ReadDword(const RegistryKey& key, std::string_view subKey, std::string_view name) {
    std::uint32_t type = 0;
    std::vector<std::byte> data;
    if (ReadValue(key, subKey, name, kRrfRtDword, type, data) != kErrorSuccess || data.size() != 4) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    for (std::size_t index = 0; index < 4; ++index) {
        // The lowest byte comes first: 2C 01 00 00 gives 44 + 256 = 300.
        value |= std::to_integer<std::uint32_t>(data[index]) << (8 * index);
    }
    return value;
}

SystemError WriteString(const RegistryKey& key, std::string_view name, std::string_view text) {
    return key.SetValue(name, kRegSz, TextValueData(text));
}

SystemError WriteMultiString(const RegistryKey& key, std::string_view name, const std::vector<std::string>& texts) {
    return key.SetValue(name, kRegMultiSz, MultiTextValueData(texts));
}

SystemError WriteDword(const RegistryKey& key, std::string_view name, std::uint32_t value) {
    return key.SetValue(name, kRegDword, DwordValueData(value));
}

// Names are gathered in full before the caller acts on them, because deleting subkeys during an
// enumeration would shift the indexes. An error other than the normal end also stops the loop, and
// the names found so far are returned.
std::vector<std::string> SubKeyNames(const RegistryKey& key) {
    std::vector<std::string> names;
    std::string name;
    for (std::uint32_t index = 0;; ++index) {
        // The extra character leaves room for the terminating NUL.
        const SystemError status = key.EnumKey(index, static_cast<std::uint32_t>(kMaxKeyNameLength + 1), name);
        if (status == kErrorNoMoreItems) break;
        if (status == kErrorSuccess) names.push_back(name);
        else break;
    }
    return names;
}

}  // namespace vdm::vaudiod
