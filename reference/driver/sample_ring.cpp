/*
 * Passes float samples through a fixed buffer using two running counts: their difference is the
 * fill, and each count modulo the capacity is a buffer position. Push copies in and then advances
 * written_; Pop copies out and then advances read_; Discard advances read_ without copying.
 */
#include "reference/driver/sample_ring.h"

#include <algorithm>
#include <cstring>

namespace vdm::vaudiod {

// A capacity of 0 becomes 1, because positions are taken modulo capacity_.
SampleRing::SampleRing(std::size_t capacity)
    : capacity_(std::max<std::size_t>(capacity, 1)), storage_(new float[capacity_]) {}

std::size_t SampleRing::Push(std::span<const float> samples) noexcept {
    const std::uint64_t written = written_.load(std::memory_order_relaxed);
    const std::uint64_t read = read_.load(std::memory_order_acquire);
    const std::size_t free = capacity_ - static_cast<std::size_t>(written - read);
    const std::size_t count = std::min(free, samples.size());
    if (count == 0) return 0;
    const std::size_t at = static_cast<std::size_t>(written % capacity_);
    // The part that fits before the buffer's end; the rest wraps to the start. With capacity 8,
    // written 14, read 11 and 4 samples, at is 6, so 2 go to the end and 2 to the start.
    const std::size_t first = std::min(count, capacity_ - at);
    std::memcpy(storage_.get() + at, samples.data(), first * sizeof(float));
    std::memcpy(storage_.get(), samples.data() + first, (count - first) * sizeof(float));
    written_.store(written + count, std::memory_order_release);
    return count;
}

std::size_t SampleRing::Size() const noexcept {
    const std::uint64_t read = read_.load(std::memory_order_relaxed);
    return static_cast<std::size_t>(written_.load(std::memory_order_acquire) - read);
}

std::size_t SampleRing::Pop(std::span<float> out) noexcept {
    const std::uint64_t read = read_.load(std::memory_order_relaxed);
    const std::uint64_t written = written_.load(std::memory_order_acquire);
    const std::size_t count = std::min(static_cast<std::size_t>(written - read), out.size());
    if (count == 0) return 0;
    const std::size_t at = static_cast<std::size_t>(read % capacity_);
    const std::size_t first = std::min(count, capacity_ - at);
    std::memcpy(out.data(), storage_.get() + at, first * sizeof(float));
    std::memcpy(out.data() + first, storage_.get(), (count - first) * sizeof(float));
    // Stored only after the copy: once Push sees the new count, it may overwrite these slots.
    read_.store(read + count, std::memory_order_release);
    return count;
}

std::size_t SampleRing::Discard(std::size_t count) noexcept {
    const std::uint64_t read = read_.load(std::memory_order_relaxed);
    const std::uint64_t written = written_.load(std::memory_order_acquire);
    count = std::min(static_cast<std::size_t>(written - read), count);
    read_.store(read + count, std::memory_order_release);
    return count;
}

}  // namespace vdm::vaudiod
