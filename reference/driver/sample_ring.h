// A lock-free ring of samples between exactly one producer thread and one consumer thread: the
// audio between the daemon's loop and PipeWire's real-time thread. Neither side locks, allocates
// or waits; each index is written by its own side only (release) and read by the other (acquire).
// The consumer may also drop samples (Discard), which moves only its own index.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace vdm::vaudiod {

class SampleRing {
public:
    // Allocates its storage once, here; nothing later allocates.
    explicit SampleRing(std::size_t capacity);

    std::size_t Capacity() const noexcept { return capacity_; }

    // Producer: appends as much of `samples` as fits; returns how many. WrittenCount: the samples
    // pushed since the start (the index the next one gets).
    std::size_t Push(std::span<const float> samples) noexcept;
    std::uint64_t WrittenCount() const noexcept { return written_.load(std::memory_order_relaxed); }

    // Consumer: the samples waiting, moving out up to out.size() of them, dropping up to `count`;
    // ReadCount: the samples taken since the start (the index of the next one).
    std::size_t Size() const noexcept;
    std::size_t Pop(std::span<float> out) noexcept;
    std::size_t Discard(std::size_t count) noexcept;
    std::uint64_t ReadCount() const noexcept { return read_.load(std::memory_order_relaxed); }

private:
    std::size_t capacity_;
    std::unique_ptr<float[]> storage_;
    // Running counts (never wrapped back): written - read is the size.
    alignas(64) std::atomic<std::uint64_t> written_{0};
    alignas(64) std::atomic<std::uint64_t> read_{0};
};

}  // namespace vdm::vaudiod
