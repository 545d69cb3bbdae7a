// A fixed-capacity ring of bytes: the device's audio buffers. Its two contiguous regions let a
// FIFO be read into it and written from it with one system call, without copies.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vdm::vaudiod {

class ByteRing {
public:
    explicit ByteRing(std::size_t capacity);

    std::size_t Size() const noexcept { return size_; }
    std::size_t Capacity() const noexcept { return storage_.size(); }
    std::size_t Free() const noexcept { return storage_.size() - size_; }

    // Appends as much of `data` as fits; returns how much.
    std::size_t Push(std::span<const std::uint8_t> data);
    // Appends all of `data`, dropping the oldest bytes to make room (only the newest Capacity()
    // bytes stay when `data` is longer).
    void PushOverwriting(std::span<const std::uint8_t> data);
    // Appends `count` zero bytes the same way.
    void PushZerosOverwriting(std::size_t count);
    // Moves up to out.size() of the oldest bytes out; returns how many.
    std::size_t Pop(std::span<std::uint8_t> out);
    // Adds `samples` (32-bit floats) to the floats stored from byte `offset` of the data on; the
    // span must lie within the data.
    void AddFloats(std::size_t offset, std::span<const float> samples);
    // Drops up to `count` of the oldest bytes.
    void Discard(std::size_t count);
    void Clear() noexcept;

    // The free space after the data, in order; Commit(n) appends the first n bytes written there.
    std::array<std::span<std::uint8_t>, 2> FreeRegions();
    void Commit(std::size_t count);
    // The data, oldest first; Discard consumes it.
    std::array<std::span<const std::uint8_t>, 2> DataRegions() const;

private:
    std::vector<std::uint8_t> storage_;
    std::size_t head_ = 0;  // index of the oldest byte
    std::size_t size_ = 0;
};

}  // namespace vdm::vaudiod
