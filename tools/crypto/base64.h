// Standard base64 (A-Z, a-z, 0-9, "+", "/", "=" padding to a multiple of 4 characters), strict:
// the stored form of the manager's secrets.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vdm::crypto {

std::string Base64Encode(std::span<const std::uint8_t> bytes);

// Accepts exactly what Base64Encode produces: no white space, no missing or misplaced padding,
// no bits set after the last byte. The error text says what is wrong and where.
std::expected<std::vector<std::uint8_t>, std::string> Base64DecodeStrict(std::string_view text);

}  // namespace vdm::crypto
