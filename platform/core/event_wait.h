// Waiting for the first of several manual-reset events (WaitForMultipleObjects; poll on the
// eventfds).
#pragma once

#include <chrono>
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <span>

#include "platform/core/event.h"
#include "platform/core/system_error.h"

namespace vdm::platform {

// At most this many events in one wait, as on Windows.
inline constexpr std::size_t kMaximumWaitEvents = 64;

// Waits until one of `events` is set, for ever when `timeout` is empty. Returns the lowest index
// among the set events; fails with kErrorWaitTimeout when the time-out passes first, with
// kErrorInvalidParameter for no events or more than kMaximumWaitEvents, with kErrorInvalidHandle
// for a null entry, or with the system's error code. Events stay set: they are manual-reset.
SystemResult<std::size_t> WaitForAny(std::span<const ManualResetEvent* const> events,
                                     std::optional<std::chrono::milliseconds> timeout = std::nullopt);

inline SystemResult<std::size_t> WaitForAny(
    std::initializer_list<const ManualResetEvent*> events,
    std::optional<std::chrono::milliseconds> timeout = std::nullopt) {
    return WaitForAny(std::span<const ManualResetEvent* const>(events.begin(), events.size()), timeout);
}

}  // namespace vdm::platform
