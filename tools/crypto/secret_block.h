// The plain block of a stored secret, the one layout both deliverables read and write:
//
//   offset 0      4 bytes  CRC-32 of the text, little-endian
//   offset 4      2 bytes  n, the text's length in bytes, little-endian
//   offset 6      n bytes  the text in UTF-8, no terminator
//   offset 6 + n  p bytes  the first p bytes of the filler table, up to a multiple of 16
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vdm::crypto {

inline constexpr std::size_t kSecretBlockHeaderBytes = 6;
inline constexpr std::size_t kSecretBlockAlignment = 16;
inline constexpr std::size_t kFillerTableBytes = 16;
inline constexpr std::size_t kMaxSecretBlockTextBytes = 0xFFFF;  // what the length field holds

// Throws std::length_error for a text longer than kMaxSecretBlockTextBytes.
std::vector<std::uint8_t> BuildSecretBlock(std::string_view text, std::span<const std::uint8_t, kFillerTableBytes> filler);

// The text of a decrypted block, or nothing when the block holds none: shorter than the header,
// a length field reaching beyond the block, or a CRC-32 that does not match. The filler is not
// looked at.
std::optional<std::string> ReadSecretBlock(std::span<const std::uint8_t> block);

}  // namespace vdm::crypto
