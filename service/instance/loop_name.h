// The instance name as the audio loop sees it, published without letting the loop wait.
//
// Two slots and an index: a writer (one at a time, under the instance's mutex) fills the slot the
// index does not point at, then flips the index. The loop copies the slot at the index into a
// buffer of its own, word by word with atomic loads, and copies again when the slot's sequence
// number moved meanwhile, which happens only when two renames come so quickly that the second
// writer refills the slot being copied. The loop never takes a lock and never allocates; the
// writer never waits either.
//
// Names longer than kCapacity bytes are cut at a character boundary (log lines and trace fields
// only).
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vdm::service {

class LoopName {
public:
    static constexpr std::size_t kCapacity = 248;

    // The loop's own copy.
    class Copy {
    public:
        std::string_view View() const noexcept { return {bytes_.data(), length_}; }

    private:
        friend class LoopName;
        std::array<char, kCapacity> bytes_{};
        std::size_t length_ = 0;
    };

    LoopName() noexcept = default;
    LoopName(const LoopName&) = delete;
    LoopName& operator=(const LoopName&) = delete;

    // Writers only, serialised by the caller.
    void Publish(std::string_view name) noexcept;
    // Any thread, lock-free.
    void Read(Copy& copy) const noexcept;

private:
    static constexpr std::size_t kWords = kCapacity / sizeof(std::uint64_t);

    struct Slot {
        // Odd while a writer fills the slot.
        std::atomic<std::uint64_t> sequence{0};
        std::atomic<std::uint32_t> length{0};
        std::array<std::atomic<std::uint64_t>, kWords> words{};
    };

    std::array<Slot, 2> slots_;
    std::atomic<std::uint32_t> index_{0};
};

}  // namespace vdm::service
