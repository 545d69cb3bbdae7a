#include "platform/core/interrupt.h"

#include <windows.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace vdm::platform {

namespace {

struct InterruptState {
    std::mutex mutex;
    std::shared_ptr<const std::function<bool()>> handler;  // shared: a call in progress keeps its copy
    // Calls of a handler in progress, and the threads they run on: RemoveInterruptHandler waits
    // until none runs (unless it is called from one), so that what a handler uses may go after it.
    std::condition_variable idle;
    std::vector<std::thread::id> callers;
    bool registered = false;
};

// Never destroyed: the system may call the control handler while the process exits.
InterruptState& State() {
    static InterruptState* state = new InterruptState;
    return *state;
}

// Calls the installed handler, if any, counted as a call in progress; its result, false without one.
bool CallHandler() {
    InterruptState& state = State();
    std::shared_ptr<const std::function<bool()>> handler;
    {
        std::lock_guard lock(state.mutex);
        handler = state.handler;
        if (!handler) return false;
        state.callers.push_back(std::this_thread::get_id());
    }
    const bool handled = (*handler)();
    {
        std::lock_guard lock(state.mutex);
        state.callers.erase(std::find(state.callers.begin(), state.callers.end(), std::this_thread::get_id()));
    }
    state.idle.notify_all();
    return handled;
}

// Windows calls this on a thread of its own. Returning FALSE passes the event on to the next
// handler, in the end the default one that ends the process.
BOOL WINAPI OnControl(DWORD controlType) {
    switch (controlType) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT: break;
        default: return FALSE;
    }
    return CallHandler() ? TRUE : FALSE;
}

}  // namespace

void InstallInterruptHandler(std::function<bool()> handler) {
    // Not make_shared: with the Windows cross compiler it drags in a second definition of
    // type_info's operator== and the link fails.
    std::shared_ptr<const std::function<bool()>> shared(new std::function<bool()>(std::move(handler)));
    InterruptState& state = State();
    std::lock_guard lock(state.mutex);
    state.handler = std::move(shared);
    if (!state.registered) state.registered = SetConsoleCtrlHandler(OnControl, TRUE) != FALSE;
}

void RemoveInterruptHandler() {
    InterruptState& state = State();
    std::unique_lock lock(state.mutex);
    state.handler.reset();
    const auto self = std::this_thread::get_id();
    state.idle.wait(lock, [&] {
        return state.callers.empty() ||
               (state.callers.size() == 1 && state.callers.front() == self);
    });
    if (state.registered) state.registered = SetConsoleCtrlHandler(OnControl, FALSE) == FALSE;
}

}  // namespace vdm::platform
