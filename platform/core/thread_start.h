// Starting threads of our own at normal priority, whatever the priority of the creating thread.
//
// A Windows thread always starts at normal priority. A Linux thread inherits the scheduling policy
// and the nice value of its creator, so a thread started from the time-critical instance thread
// would run in real time too. Every thread our code starts goes through Thread, which starts it
// with explicit default attributes (the ordinary policy, priority 0, nice no lower than 0); a
// thread that needs more asks for it itself (SetCurrentThreadPriority).
//
// Threads that other code starts (the engine library's) take the priority of the thread that
// calls that code: such calls are made from threads at normal priority.
//
// On Linux the thread also starts with the interrupt signals blocked (platform/posix/signal_mask.h),
// so that they reach the main thread; threads the engine starts from ours inherit that.
#pragma once

#include <functional>
#include <memory>

namespace vdm::platform {

// Like std::thread: owned by the thread that made it, which must Join or Detach it before it is
// destroyed or assigned to (std::terminate otherwise).
class Thread {
public:
    Thread() noexcept;
    // Runs `body` on a new thread at normal priority; throws std::system_error when the system
    // refuses. An exception leaving `body` ends the program, as with std::thread.
    explicit Thread(std::move_only_function<void()> body);
    ~Thread();
    Thread(Thread&& other) noexcept;
    Thread& operator=(Thread&& other) noexcept;
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    bool Joinable() const noexcept;
    // True on the thread itself (which can not wait for its own end).
    bool IsCurrent() const noexcept;
    // Waits for the thread's end; throws std::system_error when there is no thread to wait for.
    void Join();
    void Detach();

private:
    struct Handle;
    std::unique_ptr<Handle> handle_;
};

}  // namespace vdm::platform
