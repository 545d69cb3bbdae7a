/*
 * Copies the events' native handles into a fixed array, waits on them in a single system call and
 * turns its result code into an index or an error. An empty or oversized set and null entries are
 * refused before the system is asked.
 */
#include "platform/core/event_wait.h"

#include <windows.h>

#include <algorithm>
#include <array>

#include "platform/core/system_error.h"

namespace vdm::platform {

SystemResult<std::size_t> WaitForAny(std::span<const ManualResetEvent* const> events,
                                     std::optional<std::chrono::milliseconds> timeout) {
    // Stops the build if the limit shared by both targets ever differs from the system's own.
    static_assert(kMaximumWaitEvents == MAXIMUM_WAIT_OBJECTS);
    if (events.empty() || events.size() > kMaximumWaitEvents) return std::unexpected(kErrorInvalidParameter);
    std::array<HANDLE, kMaximumWaitEvents> handles{};
    for (std::size_t index = 0; index < events.size(); ++index) {
        if (events[index] == nullptr) return std::unexpected(kErrorInvalidHandle);
        handles[index] = events[index]->Native();
    }
    // Anything at or beyond INFINITE's 49 days waits for ever.
    const DWORD milliseconds =
        timeout ? static_cast<DWORD>(std::clamp<std::chrono::milliseconds::rep>(timeout->count(), 0, INFINITE))
                : INFINITE;
    // FALSE waits for any one handle instead of all; with several set, the system reports the
    // lowest index.
    const DWORD result =
        WaitForMultipleObjects(static_cast<DWORD>(events.size()), handles.data(), FALSE, milliseconds);
    // With three events, WAIT_OBJECT_0 + 2 gives index 2, while WAIT_OBJECT_0 + 3 is no index and
    // falls through.
    if (result < WAIT_OBJECT_0 + events.size()) return static_cast<std::size_t>(result - WAIT_OBJECT_0);
    if (result == WAIT_TIMEOUT) return std::unexpected(kErrorWaitTimeout);
    if (result == WAIT_FAILED) return std::unexpected(static_cast<std::int32_t>(GetLastError()));
    return std::unexpected(kErrorInvalidHandle);  // WAIT_ABANDONED: events are never abandoned
}

}  // namespace vdm::platform
