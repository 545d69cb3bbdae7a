// Self-checking value data for the crash tests: a torn or mixed value fails its checksum.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vdm::test {

// Sequence number (8 bytes), payload length (4), payload, FNV-1a of all that (8); little endian.
inline std::vector<std::byte> MakeRecord(std::uint64_t sequence, std::size_t payloadSize, std::uint64_t seed) {
    // A record is 20 bytes longer than its payload: 3 payload bytes give 8 + 4 + 3 + 8 = 23.
    std::vector<std::byte> record;
    const auto put = [&record](std::uint64_t value, int bytes) {
        for (int index = 0; index < bytes; ++index) {
            record.push_back(static_cast<std::byte>((value >> (8 * index)) & 0xFF));
        }
    };
    put(sequence, 8);
    // Only four bytes are kept, so the payload must be shorter than 4 GiB for the length to read
    // back.
    put(payloadSize, 4);
    for (std::size_t index = 0; index < payloadSize; ++index) {
        // The same seed gives the same payload. The top byte is used because the low bits of such
        // a generator repeat quickly.
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        record.push_back(static_cast<std::byte>(seed >> 56));
    }
    std::uint64_t hash = 0xCBF29CE484222325ULL;
    // Has to run before the hash itself is appended.
    for (const std::byte byte : record) hash = (hash ^ std::to_integer<std::uint64_t>(byte)) * 0x100000001B3ULL;
    put(hash, 8);
    return record;
}

inline bool IsWholeRecord(std::span<const std::byte> record) {
    // An empty payload still takes 20 bytes; anything shorter would make the reads below leave the
    // span.
    if (record.size() < 20) return false;
    const auto get = [&record](std::size_t at, int bytes) {
        std::uint64_t value = 0;
        for (int index = bytes - 1; index >= 0; --index) {
            value = (value << 8) | std::to_integer<std::uint64_t>(record[at + static_cast<std::size_t>(index)]);
        }
        return value;
    };
    const std::uint64_t payloadSize = get(8, 4);
    // Rejects cut and overlong data alike.
    if (record.size() != 20 + payloadSize) return false;
    std::uint64_t hash = 0xCBF29CE484222325ULL;
    for (std::size_t index = 0; index < record.size() - 8; ++index) {
        hash = (hash ^ std::to_integer<std::uint64_t>(record[index])) * 0x100000001B3ULL;
    }
    return hash == get(record.size() - 8, 8);
}

}  // namespace vdm::test
