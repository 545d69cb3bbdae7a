/*
 * Keeps the current handler and a list of the threads running one, both under a single mutex. Call
 * runs its copy of the handler with the mutex released, so a handler may itself call Set or Clear.
 * Clear takes the handler away first and then waits for the list to empty, woken by each call that
 * ends.
 */
#include "platform/core/interrupt_handler_slot.h"

#include <algorithm>
#include <utility>

namespace vdm::platform {

InterruptHandlerSlot& InterruptHandlerSlot::Instance() {
    static InterruptHandlerSlot* slot = new InterruptHandlerSlot;
    return *slot;
}

void InterruptHandlerSlot::Set(std::function<bool()> handler) {
    // Not make_shared: with the Windows cross compiler it drags in a second definition of
    // type_info's operator== and the link fails.
    std::shared_ptr<const std::function<bool()>> shared(new std::function<bool()>(std::move(handler)));
    std::lock_guard lock(mutex_);
    handler_ = std::move(shared);
}

void InterruptHandlerSlot::Clear() {
    std::unique_lock lock(mutex_);
    handler_.reset();
    const auto self = std::this_thread::get_id();
    // A handler that calls Clear is in the list itself; waiting for its own entry would never end.
    idle_.wait(lock, [&] { return callers_.empty() || (callers_.size() == 1 && callers_.front() == self); });
}

bool InterruptHandlerSlot::Call() {
    std::shared_ptr<const std::function<bool()>> handler;
    {
        std::lock_guard lock(mutex_);
        handler = handler_;
        if (!handler) return false;
        // Entered under the same lock that read the handler, so Clear either finds this call in
        // the list or has already left it no handler to run.
        callers_.push_back(std::this_thread::get_id());
    }
    const bool handled = (*handler)();
    {
        std::lock_guard lock(mutex_);
        // Takes out one entry only, so a nested call on the same thread leaves the outer call's
        // entry in place.
        callers_.erase(std::find(callers_.begin(), callers_.end(), std::this_thread::get_id()));
    }
    idle_.notify_all();
    return handled;
}

}  // namespace vdm::platform
