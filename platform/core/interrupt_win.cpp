#include "platform/core/interrupt.h"

#include <windows.h>

#include <memory>
#include <mutex>

namespace vdm::platform {

namespace {

struct InterruptState {
    std::mutex mutex;
    std::shared_ptr<const std::function<bool()>> handler;  // shared: a call in progress keeps its copy
    bool registered = false;
};

// Never destroyed: the system may call the control handler while the process exits.
InterruptState& State() {
    static InterruptState* state = new InterruptState;
    return *state;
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
    std::shared_ptr<const std::function<bool()>> handler;
    {
        std::lock_guard lock(State().mutex);
        handler = State().handler;
    }
    return handler && (*handler)() ? TRUE : FALSE;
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
    std::lock_guard lock(state.mutex);
    state.handler.reset();
    if (state.registered) state.registered = SetConsoleCtrlHandler(OnControl, FALSE) == FALSE;
}

}  // namespace vdm::platform
