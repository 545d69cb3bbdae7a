/*
 * Builds activity ids from two random 64-bit halves and an atomic counter. Reseed fills the
 * halves; Next XORs a fresh serial into the second one and then stamps the version and variant
 * bits. Until a Reseed succeeds both halves are zero, and the serial alone tells ids apart.
 */
#include "platform/diagnostics/event_trace_activity_ids.h"

#include "platform/core/random.h"

namespace vdm::platform {

namespace {

std::uint64_t LoadLittleEndian(const std::uint8_t* bytes) noexcept {
    std::uint64_t value = 0;
    for (int index = 7; index >= 0; --index) value = (value << 8) | bytes[index];
    return value;
}

void StoreLittleEndian(std::uint64_t value, std::uint8_t* bytes) noexcept {
    for (int index = 0; index < 8; ++index) {
        bytes[index] = static_cast<std::uint8_t>(value & 0xFF);
        value >>= 8;
    }
}

}  // namespace

std::uint32_t ActivityIdSource::Reseed() noexcept {
    std::uint8_t prefix[16];
    if (const auto filled = FillRandom(prefix); !filled) return filled.error();
    high_.store(LoadLittleEndian(prefix), std::memory_order_relaxed);
    low_.store(LoadLittleEndian(prefix + 8), std::memory_order_relaxed);
    return 0;
}

TraceActivityId ActivityIdSource::Next() noexcept {
    const std::uint64_t serial = serial_.fetch_add(1, std::memory_order_relaxed) + 1;
    TraceActivityId id{};
    StoreLittleEndian(high_.load(std::memory_order_relaxed), id.data());
    // The shift keeps the serial clear of bytes 7 and 8, which are patched below: serial 1 flips
    // the lowest bit of id[10], serial 256 that of id[11].
    StoreLittleEndian(low_.load(std::memory_order_relaxed) ^ (serial << 16), id.data() + 8);
    id[7] = static_cast<std::uint8_t>((id[7] & 0x0F) | 0x40);  // version 4: high nibble of Data3
    id[8] = static_cast<std::uint8_t>((id[8] & 0x3F) | 0x80);  // the standard variant
    return id;
}

}  // namespace vdm::platform
