// The bytes of one value file of the registry stand-in, without any I/O. All numbers are 32-bit
// little-endian.
//
// Written since checksums were added ("VDMC"):
//   magic "VDMC" | type | name length | data length | CRC-32 | name (UTF-8, as written) | data
// The CRC-32 (the common reflected polynomial 0xEDB88320, as zip uses) covers the first 16 bytes,
// the name and the data; the file holds exactly 20 + name length + data length bytes.
//
// Written before ("VDMV"), still read, never written:
//   magic "VDMV" | type | name length | name | data (the rest of the file)
//
// A file that does not parse, fails its checksum, or whose name is not the one its file name
// stands for is damaged: it is never read back as data (see store.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vdm::platform::registry_store {

struct StoredValue {
    std::uint32_t type = 0;
    std::string name;
    std::vector<std::byte> data;
};

// The file's bytes in the current format.
std::vector<std::byte> EncodeValueFile(std::string_view name, std::uint32_t type, std::span<const std::byte> data);

// The value in `bytes`, of either format; nothing when the bytes are damaged. The name is not
// checked here (the store compares it with the file name).
std::optional<StoredValue> DecodeValueFile(std::span<const std::byte> bytes);

// The name in a file's header as far as the header's lengths can be trusted, checksum or not:
// what a damaged file is listed under when its file name does not tell the name.
std::optional<std::string> PeekValueName(std::span<const std::byte> bytes);

// The data size from the first kValueHeaderPeek bytes (or fewer) of a file of `fileSize` bytes
// whose name has `nameSize` bytes; nothing when they do not fit together.
inline constexpr std::size_t kValueHeaderPeek = 20;
std::optional<std::uint32_t> ValueDataSizeFromHeader(std::span<const std::byte> header, std::uint64_t fileSize,
                                                     std::size_t nameSize);

std::uint32_t Crc32(std::span<const std::byte> bytes, std::uint32_t crc = 0);

}  // namespace vdm::platform::registry_store
