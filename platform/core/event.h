// Manual-reset events (Windows events, eventfd on POSIX) and the process-wide stop event.
#pragma once

#include <chrono>
#include <cstdint>

namespace vdm::platform {

#ifdef _WIN32
using NativeEventHandle = void*;  // HANDLE
#else
using NativeEventHandle = int;    // eventfd
#endif

// Stays signalled once set until it is reset; every waiter sees it. Construction failure throws
// std::system_error.
class ManualResetEvent {
public:
    ManualResetEvent();
    ~ManualResetEvent();
    ManualResetEvent(const ManualResetEvent&) = delete;
    ManualResetEvent& operator=(const ManualResetEvent&) = delete;

    // false when the system refused; LastSystemError() tells why.
    bool Set() noexcept;
    bool Reset() noexcept;
    bool IsSet() const noexcept;
    // true when the event is (or becomes) signalled within the time-out.
    bool Wait(std::chrono::milliseconds timeout) const noexcept;

    NativeEventHandle Native() const noexcept { return handle_; }

private:
    NativeEventHandle handle_;
};

// The one unnamed stop event of the process: signalled to end processing.
ManualResetEvent& StopEvent();

}  // namespace vdm::platform
