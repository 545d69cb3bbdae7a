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

}  // namespace vdm::platform
