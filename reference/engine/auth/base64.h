// Standard base64 with padding, for the salt and hash in "auth.json".
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vdm::refengine {

std::string EncodeBase64(std::span<const std::uint8_t> bytes);

// Only the exact form EncodeBase64 writes: the alphabet "A-Za-z0-9+/", "=" padding to a multiple of
// four characters, no spare bits set. Anything else is nullopt, so a damaged file is noticed.
std::optional<std::vector<std::uint8_t>> DecodeBase64(std::string_view text);

}  // namespace vdm::refengine
