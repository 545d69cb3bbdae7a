/*
 * Turns a wait on several events into a reference to the one that fired, already reset. Failures
 * leave as exceptions.
 */
#include "service/events.h"

#include <vector>

#include "platform/core/event_wait.h"
#include "platform/core/process.h"
#include "service/errors.h"

namespace vdm::service {

platform::ManualResetEvent& WaitForAnyEvent(std::span<const EventRef> events) {
    std::vector<const platform::ManualResetEvent*> waited;
    waited.reserve(events.size());
    for (const EventRef event : events) waited.push_back(&event.get());

    const auto fired = platform::WaitForAny(waited);
    // An index outside the list counts as a failed wait too; the wait reported no error then, so
    // the code is -1.
    if (!fired || *fired >= events.size()) throw EventError("Wait for event", fired ? -1 : fired.error().code());

    // Only the returned event is reset; others that are set stay set for a later wait.
    platform::ManualResetEvent& event = events[*fired].get();
    if (!event.Reset()) throw EventError("Cannot open reset event", platform::LastSystemError());
    return event;
}

platform::ManualResetEvent& WaitForAnyEvent(std::initializer_list<EventRef> events) {
    return WaitForAnyEvent(std::span<const EventRef>(events.begin(), events.size()));
}

}  // namespace vdm::service
