// Waiting for whichever of several manual-reset events fires first, and re-arming it.
#pragma once

#include <functional>
#include <initializer_list>
#include <span>

#include "platform/core/event.h"

namespace vdm::service {

using EventRef = std::reference_wrapper<platform::ManualResetEvent>;

// Waits with no time limit until one of `events` is set, resets it and returns it (the first in
// the list when several are set). A failed wait throws EventError "Wait for event" with the
// wait's error code; a failed reset throws EventError "Cannot open reset event" with the system's
// last error.
platform::ManualResetEvent& WaitForAnyEvent(std::span<const EventRef> events);
platform::ManualResetEvent& WaitForAnyEvent(std::initializer_list<EventRef> events);

}  // namespace vdm::service
