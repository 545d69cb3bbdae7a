/*
 * Packs a text into the plain block and unpacks it again. The length field lets the reader leave
 * out the filler, and the CRC-32 covers the text alone.
 */
#include "tools/crypto/secret_block.h"

#include <stdexcept>

#include "tools/crypto/crc32.h"

namespace vdm::crypto {

std::vector<std::uint8_t> BuildSecretBlock(std::string_view text, std::span<const std::uint8_t, kFillerTableBytes> filler) {
    // The length field has two bytes: without this test a length of 65536 would be stored as 0.
    if (text.size() > kMaxSecretBlockTextBytes) throw std::length_error("secret text longer than its length field");
    const std::size_t unpadded = kSecretBlockHeaderBytes + text.size();
    // The outer remainder turns 16 into 0: 10 bytes of text make 16 with the header and get no
    // filler, 11 make 17 and get 15.
    const std::size_t fill = (kSecretBlockAlignment - unpadded % kSecretBlockAlignment) % kSecretBlockAlignment;

    std::vector<std::uint8_t> block;
    block.reserve(unpadded + fill);
    const std::uint32_t crc = Crc32(text);
    for (int shift = 0; shift < 32; shift += 8) block.push_back(static_cast<std::uint8_t>(crc >> shift));
    block.push_back(static_cast<std::uint8_t>(text.size()));
    block.push_back(static_cast<std::uint8_t>(text.size() >> 8));
    block.insert(block.end(), text.begin(), text.end());
    block.insert(block.end(), filler.begin(), filler.begin() + static_cast<std::ptrdiff_t>(fill));
    return block;
}

std::optional<std::string> ReadSecretBlock(std::span<const std::uint8_t> block) {
    // Covers the fixed offsets below and keeps the unsigned subtraction in the length check from
    // wrapping around.
    if (block.size() < kSecretBlockHeaderBytes) return std::nullopt;
    const std::uint32_t storedCrc = std::uint32_t{block[0]} | (std::uint32_t{block[1]} << 8) |
                                    (std::uint32_t{block[2]} << 16) | (std::uint32_t{block[3]} << 24);
    const std::size_t length = std::size_t{block[4]} | (std::size_t{block[5]} << 8);
    if (length > block.size() - kSecretBlockHeaderBytes) return std::nullopt;
    const std::span<const std::uint8_t> text = block.subspan(kSecretBlockHeaderBytes, length);
    if (Crc32(text) != storedCrc) return std::nullopt;
    return std::string(text.begin(), text.end());
}

}  // namespace vdm::crypto
