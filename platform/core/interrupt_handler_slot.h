// The one installed interrupt handler and the calls of it in progress, shared by both targets'
// interrupt code (platform/core/interrupt_*.cpp); the system-specific part delivers the
// interrupts to Call on a thread of its own.
//
// Threads: any. Clear waits until no call runs, unless it is called from one, so that what a
// handler uses may go right after it. Never destroyed: the system may still deliver an interrupt
// while the process exits.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace vdm::platform {

class InterruptHandlerSlot {
public:
    static InterruptHandlerSlot& Instance();

    void Set(std::function<bool()> handler);
    // Removes the handler and waits until no call of it runs (one on this thread excepted).
    void Clear();
    // Calls the handler, if any, counted as a call in progress; its result, false without one.
    bool Call();

private:
    InterruptHandlerSlot() = default;

    std::mutex mutex_;
    std::shared_ptr<const std::function<bool()>> handler_;  // shared: a call in progress keeps its copy
    std::condition_variable idle_;
    std::vector<std::thread::id> callers_;
};

}  // namespace vdm::platform
