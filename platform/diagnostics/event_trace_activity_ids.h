// Activity ids made by the process itself, without a lock or a system call: a random prefix drawn
// once per registration, mixed with a process-wide serial number. The POSIX sink's ids, and the
// Windows layer's where the system does not create one.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/diagnostics/event_trace.h"

namespace vdm::platform {

class ActivityIdSource {
public:
    // Draws a new random prefix; 0 or the random source's error code.
    std::uint32_t Reseed() noexcept;
    // Laid out as a version-4 GUID: random but for the serial in the last six bytes, so ids never
    // repeat within a process (for 2^48 ids) and hardly ever across processes.
    TraceActivityId Next() noexcept;

private:
    std::atomic<std::uint64_t> high_{0};
    std::atomic<std::uint64_t> low_{0};
    std::atomic<std::uint64_t> serial_{0};
};

}  // namespace vdm::platform
