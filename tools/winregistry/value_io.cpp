/*
 * Moves typed values between the registry and C++ types, and opens, lists and deletes keys. The
 * readers fetch the stored bytes through one raw read, then check the type, and for numbers the
 * exact size, before decoding. The writers encode a value and set it under one fixed registry type
 * each. Failures come back as system errors, with kErrorUnsupportedType for a wrong type and
 * kErrorInvalidData for a number of the wrong size.
 */
#include "tools/winregistry/value_io.h"

#include <cstddef>
#include <cstring>

#include "platform/core/text.h"

namespace vdm::winregistry {

using platform::kErrorFileNotFound;
using platform::kErrorInvalidData;
using platform::kErrorMoreData;
using platform::kErrorNoMoreItems;
using platform::kErrorSuccess;
using platform::kErrorUnsupportedType;
using platform::RegistryKey;
using platform::SystemError;
using platform::SystemResult;

namespace {

// The registry type and the bytes exactly as stored; the readers judge both.
struct RawValue {
    std::uint32_t type = platform::kRegNone;
    std::vector<std::byte> data;
};

// The value as stored, unexpanded and untouched.
SystemError ReadRaw(const RegistryKey& key, std::string_view name, RawValue& value) {
    std::uint32_t size = 0;
    // Without a buffer the query reports only type and size, and a missing value already fails
    // here.
    if (const SystemError status = key.QueryValue(name, &value.type, nullptr, &size); status.failed()) return status;
    // The value may grow between asking its size and reading it: ask again then.
    for (int attempt = 0; attempt < 8; ++attempt) {
        value.data.resize(size);
        std::byte spare{};  // an empty value still needs somewhere to go
        // Goes in as the buffer's size and comes back as the value's size.
        std::uint32_t got = size;
        const SystemError status =
            key.QueryValue(name, &value.type, value.data.empty() ? &spare : value.data.data(), &got);
        if (status.ok()) {
            // The value may have shrunk since its size was asked, so the unused tail is cut off.
            value.data.resize(got);
            return status;
        }
        if (status != kErrorMoreData) return status;
        // Half as much again leaves room for further growth: a value now at 100 bytes gets a
        // buffer of 150.
        size = got + got / 2;
    }
    // A value that outgrew the buffer eight times in a row is given up, so the loop always ends.
    return kErrorMoreData;
}

// Joins byte pairs with the low byte first: 41 00 42 00 becomes "AB". Working on single bytes
// needs no alignment of the data.
std::u16string Utf16Units(const std::vector<std::byte>& data) {
    std::u16string units(data.size() / 2, u'\0');  // an odd last byte is no unit
    for (std::size_t i = 0; i < units.size(); ++i) {
        units[i] = static_cast<char16_t>(std::to_integer<unsigned>(data[2 * i]) |
                                         (std::to_integer<unsigned>(data[2 * i + 1]) << 8));
    }
    return units;
}

// Runs from the last byte to the first, since the last is the highest: 01 02 00 00 gives 0x0201,
// which is 513. Callers pass 4 or 8 bytes, which fit the result.
std::uint64_t LittleEndian(const std::vector<std::byte>& data) {
    std::uint64_t value = 0;
    for (std::size_t i = data.size(); i-- > 0;) value = (value << 8) | std::to_integer<std::uint64_t>(data[i]);
    return value;
}

}  // namespace

// Takes both integer widths. A 32-bit value is extended with zeros, so a stored -1 comes back as
// 4294967295 and restoring the sign is left to the caller.
SystemResult<std::uint64_t> ReadInteger(const RegistryKey& key, std::string_view name) {
    RawValue value;
    if (const SystemError status = ReadRaw(key, name, value); status.failed()) return std::unexpected(status);
    if (value.type == platform::kRegDword) {
        if (value.data.size() != 4) return std::unexpected(SystemError(kErrorInvalidData));
    } else if (value.type == platform::kRegQword) {
        if (value.data.size() != 8) return std::unexpected(SystemError(kErrorInvalidData));
    } else {
        return std::unexpected(SystemError(kErrorUnsupportedType));
    }
    return LittleEndian(value.data);
}

// Stricter than ReadInteger: a 64-bit value is refused even when its number would fit.
SystemResult<std::uint32_t> ReadDword(const RegistryKey& key, std::string_view name) {
    RawValue value;
    if (const SystemError status = ReadRaw(key, name, value); status.failed()) return std::unexpected(status);
    if (value.type != platform::kRegDword) return std::unexpected(SystemError(kErrorUnsupportedType));
    if (value.data.size() != 4) return std::unexpected(SystemError(kErrorInvalidData));
    return static_cast<std::uint32_t>(LittleEndian(value.data));
}

SystemResult<std::string> ReadText(const RegistryKey& key, std::string_view name) {
    RawValue value;
    if (const SystemError status = ReadRaw(key, name, value); status.failed()) return std::unexpected(status);
    if (value.type != platform::kRegSz && value.type != platform::kRegExpandSz) {
        return std::unexpected(SystemError(kErrorUnsupportedType));
    }
    std::u16string units = Utf16Units(value.data);
    // The stored text usually carries its closing null, which must not end up in the string.
    // Anything after the first null is dropped, and a text without one is kept whole.
    if (const std::size_t end = units.find(u'\0'); end != std::u16string::npos) units.resize(end);
    return platform::ToUtf8(units);
}

SystemResult<std::vector<std::string>> ReadTexts(const RegistryKey& key, std::string_view name) {
    RawValue value;
    if (const SystemError status = ReadRaw(key, name, value); status.failed()) return std::unexpected(status);
    if (value.type != platform::kRegMultiSz) return std::unexpected(SystemError(kErrorUnsupportedType));
    std::u16string units = Utf16Units(value.data);
    // For "a\0b\0\0" this leaves "a\0b\0", which the loop splits into "a" and "b". If only "a\0"
    // is stored, the null removed is the text's own, and the branch for a missing null still
    // yields "a".
    if (!units.empty() && units.back() == u'\0') units.pop_back();  // the list's closing null
    std::vector<std::string> texts;
    std::size_t start = 0;
    while (start < units.size()) {
        const std::size_t end = units.find(u'\0', start);
        if (end == std::u16string::npos) {
            // A last text whose null is missing is still a text.
            texts.push_back(platform::ToUtf8(std::u16string_view(units).substr(start)));
            break;
        }
        // Two nulls in a row give an empty text, so empty elements within the list are kept.
        texts.push_back(platform::ToUtf8(std::u16string_view(units).substr(start, end - start)));
        start = end + 1;
    }
    return texts;
}

SystemError WriteDword(const RegistryKey& key, std::string_view name, std::uint32_t value) {
    return key.SetValue(name, platform::kRegDword, platform::DwordValueData(value));
}

SystemError WriteQword(const RegistryKey& key, std::string_view name, std::uint64_t value) {
    std::vector<std::byte> data(8);
    // Low byte first, the order LittleEndian reads back: 0x0102 is stored as 02 01 followed by six
    // zeros.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::byte>((value >> (8 * i)) & 0xFF);
    return key.SetValue(name, platform::kRegQword, data);
}

SystemError WriteText(const RegistryKey& key, std::string_view name, std::string_view text) {
    return key.SetValue(name, platform::kRegSz, platform::TextValueData(text));
}

SystemError WriteTexts(const RegistryKey& key, std::string_view name, const std::vector<std::string>& texts) {
    return key.SetValue(name, platform::kRegMultiSz, platform::MultiTextValueData(texts));
}

SystemResult<RegistryKey> OpenForReading(const RegistryKey& key, std::string_view path) {
    RegistryKey opened;
    if (const SystemError status = key.Open(path, platform::kKeyRead, opened); status.failed()) {
        return std::unexpected(status);
    }
    return opened;
}

SystemResult<RegistryKey> CreateForWriting(const RegistryKey& key, std::string_view path) {
    RegistryKey created;
    if (const SystemError status = key.Create(path, kWriteAccess, created); status.failed()) {
        return std::unexpected(status);
    }
    return created;
}

// Counts up from index 0 until the registry reports no more items; a key without subkeys gives an
// empty list. Any other failure discards the names gathered so far.
SystemResult<std::vector<std::string>> SubKeyNames(const RegistryKey& key) {
    std::vector<std::string> names;
    for (std::uint32_t index = 0;; ++index) {
        std::string name;
        // One more than the longest key name, for the closing null.
        SystemError status = key.EnumKey(index, platform::kMaxKeyNameLength + 1, name);
        if (status == kErrorNoMoreItems) return names;
        if (status.failed()) return std::unexpected(status);
        names.push_back(std::move(name));
    }
}

// Deletes depth first, because Windows refuses to delete a key that still has subkeys. A failure
// partway leaves the subkeys already deleted gone and the rest in place.
SystemError RecurseDeleteKey(const RegistryKey& key, std::string_view name) {
    RegistryKey doomed;
    const SystemError opened = key.Open(name, platform::kKeyRead | platform::kKeyWrite, doomed);
    // A key that is already gone counts as deleted.
    if (opened == kErrorFileNotFound) return kErrorSuccess;
    if (opened.failed()) return opened;
    // All names are collected before the first deletion, since deleting while enumerating would
    // shift the indexes and skip subkeys.
    const auto children = SubKeyNames(doomed);
    if (!children) return children.error();
    for (const std::string& child : *children) {
        if (const SystemError status = RecurseDeleteKey(doomed, child); status.failed()) return status;
    }
    // Windows keeps a deleted key until its last handle is closed, so this handle goes first.
    doomed.Close().ignore();
    return key.DeleteSubKey(name);
}

}  // namespace vdm::winregistry
