/*
 * Implements the event directly on an unnamed Windows event object, whose handle is created in the
 * constructor and closed in the destructor. Setting, resetting and waiting are one system call
 * each, and waits leave the state as it is.
 */
#include "platform/core/event.h"

#include <windows.h>

#include <algorithm>
#include <system_error>

namespace vdm::platform {

// TRUE makes the event manual-reset, so a successful wait does not clear it; FALSE starts it
// unset.
ManualResetEvent::ManualResetEvent() : handle_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    if (handle_ == nullptr) {
        throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), "CreateEventW");
    }
}

ManualResetEvent::~ManualResetEvent() { CloseHandle(handle_); }

bool ManualResetEvent::Set() noexcept { return SetEvent(handle_) != FALSE; }
bool ManualResetEvent::Reset() noexcept { return ResetEvent(handle_) != FALSE; }

bool ManualResetEvent::IsSet() const noexcept { return WaitForSingleObject(handle_, 0) == WAIT_OBJECT_0; }

// A failed wait gives false just as a time-out does. A negative time-out becomes 0 and only looks
// at the current state.
bool ManualResetEvent::Wait(std::chrono::milliseconds timeout) const noexcept {
    // Anything at or beyond INFINITE's 49 days waits for ever.
    const auto count = std::clamp<std::chrono::milliseconds::rep>(timeout.count(), 0, INFINITE);
    return WaitForSingleObject(handle_, static_cast<DWORD>(count)) == WAIT_OBJECT_0;
}

// Created by the first call; the language lets only one thread run the initialisation while others
// wait for it.
ManualResetEvent& StopEvent() {
    static ManualResetEvent event;
    return event;
}

}  // namespace vdm::platform
