/*
 * Converts a registry value between its in-memory form and the bytes of its file. Encoding lays
 * out header, name and data and fills in the checksum last; decoding picks the format by the magic
 * and copies type, name and data out only after the lengths, and in the current format the
 * checksum, have proved consistent. Two lighter readers take just the name or the data size and
 * skip the checksum. The code keeps no mutable state, so calls need no particular order.
 */
#include "platform/registry/standin/value_file.h"

#include <array>
#include <cstring>

namespace vdm::platform::registry_store {

namespace {

constexpr char kMagic[4] = {'V', 'D', 'M', 'C'};
constexpr char kOldMagic[4] = {'V', 'D', 'M', 'V'};
// Equals kValueHeaderPeek in the header file; a shorter peek would make ValueDataSizeFromHeader
// return nothing for current files.
constexpr std::size_t kHeaderSize = 20;     // magic, type, name length, data length, CRC-32
constexpr std::size_t kOldHeaderSize = 12;  // magic, type, name length
constexpr std::size_t kChecksumOffset = 16;

// Entry i is what eight shift steps make of byte i. For 128, seven shifts leave 1 and the eighth
// yields 0xEDB88320.
constexpr std::array<std::uint32_t, 256> MakeCrcTable() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t index = 0; index < 256; ++index) {
        std::uint32_t value = index;
        for (int bit = 0; bit < 8; ++bit) value = (value & 1) != 0 ? (value >> 1) ^ 0xEDB88320U : value >> 1;
        table[index] = value;
    }
    return table;
}

constexpr std::array<std::uint32_t, 256> kCrcTable = MakeCrcTable();

void PutU32(std::vector<std::byte>& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::byte>((value >> shift) & 0xFF));
}

// Reads four bytes unchecked, so callers compare the size with the header size first.
std::uint32_t GetU32(const std::byte* bytes) {
    std::uint32_t value = 0;
    for (int index = 3; index >= 0; --index) {
        value = (value << 8) | std::to_integer<std::uint32_t>(bytes[index]);
    }
    return value;
}

bool HasMagic(std::span<const std::byte> bytes, const char (&magic)[4]) {
    return bytes.size() >= sizeof magic && std::memcmp(bytes.data(), magic, sizeof magic) == 0;
}

std::string NameAt(std::span<const std::byte> bytes, std::size_t offset, std::size_t length) {
    return std::string(reinterpret_cast<const char*>(bytes.data() + offset), length);
}

}  // namespace

// Inverting on entry and exit lets a result be passed back as `crc`: the checksum of A, continued
// over B, equals that of A followed by B.
std::uint32_t Crc32(std::span<const std::byte> bytes, std::uint32_t crc) {
    crc = ~crc;
    for (const std::byte byte : bytes) crc = kCrcTable[(crc ^ std::to_integer<std::uint32_t>(byte)) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

std::vector<std::byte> EncodeValueFile(std::string_view name, std::uint32_t type, std::span<const std::byte> data) {
    std::vector<std::byte> contents;
    contents.reserve(kHeaderSize + name.size() + data.size());
    for (const char character : kMagic) contents.push_back(static_cast<std::byte>(character));
    PutU32(contents, type);
    PutU32(contents, static_cast<std::uint32_t>(name.size()));
    PutU32(contents, static_cast<std::uint32_t>(data.size()));
    PutU32(contents, 0);  // the checksum, once the rest is in place
    for (const char character : name) contents.push_back(static_cast<std::byte>(character));
    contents.insert(contents.end(), data.begin(), data.end());
    // The checksum cannot cover its own four bytes, so it runs over bytes 0 to 15 and then from
    // byte 20 on.
    std::uint32_t crc = Crc32(std::span(contents).first(kChecksumOffset));
    crc = Crc32(std::span(contents).subspan(kHeaderSize), crc);
    for (std::size_t index = 0; index < 4; ++index) {
        contents[kChecksumOffset + index] = static_cast<std::byte>((crc >> (8 * index)) & 0xFF);
    }
    return contents;
}

std::optional<StoredValue> DecodeValueFile(std::span<const std::byte> bytes) {
    StoredValue value;
    if (HasMagic(bytes, kMagic)) {
        if (bytes.size() < kHeaderSize) return std::nullopt;
        // Held in 64 bits so that the sum below cannot wrap: two lengths of 0xFFFFFFFF plus 20
        // would come to 18 in 32 bits.
        const std::uint64_t nameLength = GetU32(bytes.data() + 8);
        const std::uint64_t dataLength = GetU32(bytes.data() + 12);
        if (kHeaderSize + nameLength + dataLength != bytes.size()) return std::nullopt;
        std::uint32_t crc = Crc32(bytes.first(kChecksumOffset));
        crc = Crc32(bytes.subspan(kHeaderSize), crc);
        if (crc != GetU32(bytes.data() + kChecksumOffset)) return std::nullopt;
        value.type = GetU32(bytes.data() + 4);
        value.name = NameAt(bytes, kHeaderSize, nameLength);
        const auto data = bytes.subspan(kHeaderSize + nameLength);
        value.data.assign(data.begin(), data.end());
        return value;
    }
    if (HasMagic(bytes, kOldMagic)) {
        if (bytes.size() < kOldHeaderSize) return std::nullopt;
        const std::uint32_t nameLength = GetU32(bytes.data() + 8);
        // Subtracting cannot underflow after the size check above. Whatever follows the name is
        // data: a 20-byte file with a 3-byte name holds 5 bytes.
        if (nameLength > bytes.size() - kOldHeaderSize) return std::nullopt;
        value.type = GetU32(bytes.data() + 4);
        value.name = NameAt(bytes, kOldHeaderSize, nameLength);
        const auto data = bytes.subspan(kOldHeaderSize + nameLength);
        value.data.assign(data.begin(), data.end());
        return value;
    }
    return std::nullopt;
}

// Ignores the data length and checksum, so a file with cut-off data still gives its name. Both
// formats keep the name length at offset 8.
std::optional<std::string> PeekValueName(std::span<const std::byte> bytes) {
    const std::size_t header = HasMagic(bytes, kMagic) ? kHeaderSize : HasMagic(bytes, kOldMagic) ? kOldHeaderSize : 0;
    if (header == 0 || bytes.size() < header) return std::nullopt;
    const std::uint32_t nameLength = GetU32(bytes.data() + 8);
    if (nameLength > bytes.size() - header) return std::nullopt;
    return NameAt(bytes, header, nameLength);
}

std::optional<std::uint32_t> ValueDataSizeFromHeader(std::span<const std::byte> header, std::uint64_t fileSize,
                                                     std::size_t nameSize) {
    if (HasMagic(header, kMagic)) {
        if (header.size() < kHeaderSize) return std::nullopt;
        const std::uint32_t dataLength = GetU32(header.data() + 12);
        // The caller's name size stands in for the stored name length, so a name of another length
        // gives nothing.
        if (kHeaderSize + nameSize + dataLength != fileSize) return std::nullopt;
        return dataLength;
    }
    // The old header stores no data length, so the file size alone decides and the magic is all
    // that is needed from `header`.
    if (HasMagic(header, kOldMagic)) {
        if (fileSize < kOldHeaderSize + nameSize) return std::nullopt;
        return static_cast<std::uint32_t>(fileSize - kOldHeaderSize - nameSize);
    }
    return std::nullopt;
}

}  // namespace vdm::platform::registry_store
