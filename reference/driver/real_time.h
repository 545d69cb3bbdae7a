// The daemon's one thread (every device's clock and transfers, and the request socket) under the
// real-time FIFO policy: the driver stands in for a kernel driver, whose clock no ordinary process
// delays. It takes kLoopPriority, above the service's audio threads (the platform layer gives them
// at most 80), so that a busy service cannot hold back the clock it follows.
#pragma once

#include <expected>
#include <string>

namespace vdm::vaudiod {

inline constexpr int kLoopPriority = 85;

// Puts the calling thread (and the threads it starts later) under SCHED_FIFO at kLoopPriority, or
// at the highest priority RLIMIT_RTPRIO allows below it. The reason when the system refuses; the
// thread then keeps its ordinary policy.
std::expected<int, std::string> UseRealTimePriority();

}  // namespace vdm::vaudiod
