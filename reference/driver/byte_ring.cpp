/*
 * Implements a circular byte queue over one fixed block of storage, described by the index of the
 * oldest byte and the number of bytes held. Writers fill the two free regions and then raise the
 * count; readers copy from the two data regions and then discard, so reclaiming space moves no
 * bytes. A caller that writes into FreeRegions itself must call Commit before those bytes count as
 * data.
 */
#include "reference/driver/byte_ring.h"

#include <algorithm>
#include <cstring>

namespace vdm::vaudiod {

ByteRing::ByteRing(std::size_t capacity) : storage_(capacity) {}

std::array<std::span<std::uint8_t>, 2> ByteRing::FreeRegions() {
    const std::size_t capacity = storage_.size();
    if (capacity == 0) return {};
    // With capacity 8, head 2 and size 3 the tail is 5, so the free space is 3 bytes at index 5
    // followed by 2 at index 0.
    const std::size_t tail = (head_ + size_) % capacity;
    const std::size_t free = capacity - size_;
    const std::size_t first = std::min(free, capacity - tail);
    return {std::span<std::uint8_t>(storage_.data() + tail, first),
            std::span<std::uint8_t>(storage_.data(), free - first)};
}

void ByteRing::Commit(std::size_t count) { size_ += std::min(count, Free()); }

std::array<std::span<const std::uint8_t>, 2> ByteRing::DataRegions() const {
    const std::size_t capacity = storage_.size();
    const std::size_t first = std::min(size_, capacity - head_);
    return {std::span<const std::uint8_t>(storage_.data() + head_, first),
            std::span<const std::uint8_t>(storage_.data(), size_ - first)};
}

std::size_t ByteRing::Push(std::span<const std::uint8_t> data) {
    std::size_t pushed = 0;
    for (const std::span<std::uint8_t> region : FreeRegions()) {
        const std::size_t count = std::min(region.size(), data.size() - pushed);
        if (count > 0) std::memcpy(region.data(), data.data() + pushed, count);
        pushed += count;
    }
    size_ += pushed;
    return pushed;
}

void ByteRing::PushOverwriting(std::span<const std::uint8_t> data) {
    // Keeps the newest part of an oversized input, so the discard below asks for no more than is
    // stored.
    if (data.size() > Capacity()) data = data.subspan(data.size() - Capacity());
    if (data.size() > Free()) Discard(data.size() - Free());
    Push(data);
}

void ByteRing::PushZerosOverwriting(std::size_t count) {
    count = std::min(count, Capacity());
    if (count > Free()) Discard(count - Free());
    std::size_t left = count;
    for (const std::span<std::uint8_t> region : FreeRegions()) {
        const std::size_t part = std::min(region.size(), left);
        if (part > 0) std::memset(region.data(), 0, part);
        left -= part;
    }
    size_ += count;
}

std::size_t ByteRing::Pop(std::span<std::uint8_t> out) {
    std::size_t popped = 0;
    for (const std::span<const std::uint8_t> region : DataRegions()) {
        const std::size_t count = std::min(region.size(), out.size() - popped);
        if (count > 0) std::memcpy(out.data() + popped, region.data(), count);
        popped += count;
    }
    Discard(popped);
    return popped;
}

// Changes stored values in place and leaves head and size alone. Indexes wrap around the whole
// storage, so an offset outside the data would alter other bytes instead of failing.
void ByteRing::AddFloats(std::size_t offset, std::span<const float> samples) {
    const std::size_t capacity = storage_.size();
    for (std::size_t index = 0; index < samples.size(); ++index) {
        // A float may straddle the end of the storage: gathered and scattered byte by byte.
        std::uint8_t bytes[sizeof(float)];
        const std::size_t at = head_ + offset + index * sizeof(float);
        for (std::size_t byte = 0; byte < sizeof(float); ++byte) bytes[byte] = storage_[(at + byte) % capacity];
        float value = 0.0f;
        std::memcpy(&value, bytes, sizeof value);
        value += samples[index];
        std::memcpy(bytes, &value, sizeof value);
        for (std::size_t byte = 0; byte < sizeof(float); ++byte) storage_[(at + byte) % capacity] = bytes[byte];
    }
}

void ByteRing::Discard(std::size_t count) {
    count = std::min(count, size_);
    // Without storage the modulo below would divide by zero.
    if (storage_.empty()) return;
    head_ = (head_ + count) % storage_.size();
    size_ -= count;
    // An emptied ring starts again at index 0, so its free space is one contiguous region.
    if (size_ == 0) head_ = 0;
}

void ByteRing::Clear() noexcept {
    head_ = 0;
    size_ = 0;
}

}  // namespace vdm::vaudiod
