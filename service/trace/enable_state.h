// The provider's enable state as the system reports it: written by the enable callback (a system
// thread), read without a lock by every thread that writes events. While the provider is disabled
// the check is one atomic load.
#pragma once

#include <atomic>
#include <cstdint>

namespace vdm::trace {

class EnableState {
public:
    // Level 0 asks for every level and is kept as 256; any other level as level + 1.
    void Apply(bool enabled, std::uint8_t level, std::uint64_t matchAny, std::uint64_t matchAll) noexcept;

    // An event of `level` and `keyword` is written when the provider is enabled with a level of at
    // least `level` and, for a non-zero keyword, the keyword shares a bit with the any-mask and
    // holds every bit of the all-mask. Keyword 0 passes every mask.
    bool IsEnabled(std::uint8_t level, std::uint64_t keyword) const noexcept {
        if (!enabled_.load(std::memory_order_acquire)) return false;
        if (levelPlusOne_.load(std::memory_order_relaxed) <= level) return false;
        if (keyword == 0) return true;
        const std::uint64_t all = matchAll_.load(std::memory_order_relaxed);
        return (keyword & matchAny_.load(std::memory_order_relaxed)) != 0 && (keyword & all) == all;
    }

    // The enabled level + 1 (256 for "every level"); 0 while disabled.
    std::uint32_t LevelPlusOne() const noexcept { return levelPlusOne_.load(std::memory_order_relaxed); }

private:
    // One cache line, read by every writer, written only on enable changes.
    alignas(64) std::atomic<bool> enabled_{false};
    std::atomic<std::uint32_t> levelPlusOne_{0};
    std::atomic<std::uint64_t> matchAny_{0};
    std::atomic<std::uint64_t> matchAll_{0};
};

}  // namespace vdm::trace
