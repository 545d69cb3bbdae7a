// Thread identity: the system's thread id and the thread-local name printed in log lines.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vdm::platform {

std::uint32_t CurrentThreadId() noexcept;

// Sets the calling thread's log name (empty by default) and, as far as the system allows, the name
// debuggers show.
void SetCurrentThreadName(std::string_view name);
const std::string& CurrentThreadName() noexcept;

enum class ThreadPriority { normal, aboveNormal, timeCritical };

// Sets the calling thread's scheduling priority; false when the system refused. Windows: the
// thread priorities of those names. Linux: time-critical asks for the real-time FIFO policy (at
// the highest priority RLIMIT_RTPRIO allows an unprivileged process, up to 80) and falls back to
// the lowest nice value the process may take, down to -15; above normal is nice -5 (or the lowest
// allowed), normal is the ordinary policy at nice 0. Fails only when nothing better than the
// ordinary priority could be had.
bool SetCurrentThreadPriority(ThreadPriority priority) noexcept;

}  // namespace vdm::platform
