#include "platform/core/interrupt.h"

#include <windows.h>

#include <mutex>
#include <utility>

#include "platform/core/interrupt_handler_slot.h"

namespace vdm::platform {

namespace {

// Whether the control handler is registered with the console; under its own lock.
std::mutex registrationLock;
bool registered = false;

// Windows calls this on a thread of its own. Returning FALSE passes the event on to the next
// handler, in the end the default one that ends the process.
BOOL WINAPI OnControl(DWORD controlType) {
    switch (controlType) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT: break;
        default: return FALSE;
    }
    return InterruptHandlerSlot::Instance().Call() ? TRUE : FALSE;
}

}  // namespace

void InstallInterruptHandler(std::function<bool()> handler) {
    InterruptHandlerSlot::Instance().Set(std::move(handler));
    std::lock_guard lock(registrationLock);
    if (!registered) registered = SetConsoleCtrlHandler(OnControl, TRUE) != FALSE;
}

void RemoveInterruptHandler() {
    InterruptHandlerSlot::Instance().Clear();
    std::lock_guard lock(registrationLock);
    if (registered) registered = SetConsoleCtrlHandler(OnControl, FALSE) == FALSE;
}

}  // namespace vdm::platform
