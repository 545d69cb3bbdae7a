// HMAC-SHA256 and PBKDF2-HMAC-SHA256, the account store's deliberately slow password hash.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "reference/engine/auth/sha256.h"

namespace vdm::refengine {

Sha256::Digest HmacSha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> message) noexcept;

// Fills `derived` (any length) from the password and salt; `iterations` of 0 count as 1. Each
// iteration costs two SHA-256 blocks per 32 bytes of output.
void Pbkdf2HmacSha256(std::span<const std::uint8_t> password, std::span<const std::uint8_t> salt,
                      std::uint32_t iterations, std::span<std::uint8_t> derived) noexcept;

// The bytes of a UTF-8 text, as the hash takes them.
inline std::span<const std::uint8_t> BytesOf(std::string_view text) noexcept {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// True when both hold the same bytes. The time taken depends on the lengths only, not on where the
// first difference is, so a caller comparing hashes gives nothing away.
bool ConstantTimeEqual(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) noexcept;

}  // namespace vdm::refengine
