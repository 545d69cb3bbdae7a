#include "service/trace/enable_state.h"

namespace vdm::trace {

void EnableState::Apply(bool enabled, std::uint8_t level, std::uint64_t matchAny, std::uint64_t matchAll) noexcept {
    if (!enabled) {
        enabled_.store(false, std::memory_order_release);
        levelPlusOne_.store(0, std::memory_order_relaxed);
        return;
    }
    // The masks and level first: a writer that sees the flag sees them too.
    levelPlusOne_.store(level == 0 ? 256U : level + 1U, std::memory_order_relaxed);
    matchAny_.store(matchAny, std::memory_order_relaxed);
    matchAll_.store(matchAll, std::memory_order_relaxed);
    enabled_.store(true, std::memory_order_release);
}

}  // namespace vdm::trace
