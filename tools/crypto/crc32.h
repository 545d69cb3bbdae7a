// CRC-32 as zip and IEEE 802.3 compute it: reflected polynomial 0xEDB88320, initial value all
// ones, final complement.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace vdm::crypto {

std::uint32_t Crc32(std::span<const std::uint8_t> bytes) noexcept;

inline std::uint32_t Crc32(std::string_view bytes) noexcept {
    return Crc32(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace vdm::crypto
