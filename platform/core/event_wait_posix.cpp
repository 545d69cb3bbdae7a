/*
 * Waits on several eventfds with one poll call, repeated until an event is readable, the time-out
 * passes or poll fails. The time left is worked out again from one fixed start in every round, so
 * interruptions and waits cut into slices do not stretch the total. The counters are polled but
 * not read, which leaves the events set for other waiters.
 */
#include "platform/core/event_wait.h"

#include <poll.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>

#include "platform/core/system_error.h"

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace vdm::platform {

SystemResult<std::size_t> WaitForAny(std::span<const ManualResetEvent* const> events,
                                     std::optional<std::chrono::milliseconds> timeout) {
    if (events.empty() || events.size() > kMaximumWaitEvents) return std::unexpected(kErrorInvalidParameter);
    std::array<pollfd, kMaximumWaitEvents> descriptors{};
    for (std::size_t index = 0; index < events.size(); ++index) {
        if (events[index] == nullptr) return std::unexpected(kErrorInvalidHandle);
        descriptors[index] = pollfd{events[index]->Native(), POLLIN, 0};
    }
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    for (;;) {
        // A negative time-out makes poll wait without limit, as an empty timeout asks.
        int slice = -1;
        if (timeout) {
            const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
            // Held at zero, since a negative rest would make poll wait for ever: with a 100 ms
            // time-out and an interruption noticed after 130 ms, -30 becomes 0 and poll only looks
            // once.
            const auto remaining = std::max(*timeout - elapsed, std::chrono::milliseconds(0));
            // poll takes an int; longer waits go round again.
            slice = static_cast<int>(std::min<std::chrono::milliseconds::rep>(remaining.count(), INT_MAX));
        }
        const int ready = poll(descriptors.data(), events.size(), slice);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno == ENOMEM ? kErrorNotEnoughMemory : kErrorInvalidHandle);
        }
        // Scans upwards and stops at the first hit, so with events 2 and 5 set it returns 2. An
        // invalid descriptor is reported only when it comes before the first set event.
        for (std::size_t index = 0; index < events.size(); ++index) {
            if ((descriptors[index].revents & POLLNVAL) != 0) return std::unexpected(kErrorInvalidHandle);
            if ((descriptors[index].revents & POLLIN) != 0) {
#if defined(__SANITIZE_THREAD__)
                // As ManualResetEvent::Wait does: what the setter did before Set comes before this
                // (the kernel orders it through poll, which ThreadSanitizer does not model).
                __tsan_acquire(const_cast<ManualResetEvent*>(events[index]));
#endif
                return index;
            }
        }
        // A result of 0 may only mean that a slice of INT_MAX ms ended, so the clock decides.
        if (ready == 0 && timeout && Clock::now() - start >= *timeout) return std::unexpected(kErrorWaitTimeout);
    }
}

}  // namespace vdm::platform
