// Bytes from the system's random source (getrandom, BCryptGenRandom), for keys.
#pragma once

#include <cstdint>
#include <expected>
#include <span>

namespace vdm::platform {

// Fills every byte, or fails with the system's error code and leaves the bytes unspecified.
std::expected<void, std::uint32_t> FillRandom(std::span<std::uint8_t> bytes);

}  // namespace vdm::platform
