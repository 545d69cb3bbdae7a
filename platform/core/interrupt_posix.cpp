#include "platform/core/interrupt.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <utility>

#include "platform/core/interrupt_handler_slot.h"
#include "platform/core/thread_start.h"

namespace vdm::platform {

namespace {

// The signal handler only writes the signal number into a pipe (write is async-signal-safe); a
// watcher thread reads it and calls the installed handler, so the handler may lock, allocate and
// log like the Windows control handler does.

// Whether the watcher runs; under its own lock, which also orders the changes of the signals'
// dispositions. The watcher is detached and never ends.
std::mutex watcherLock;
bool watcherStarted = false;

// The pipe's write end. Set before the signal handlers are installed and read in signal context,
// so it is a lock-free atomic rather than a guarded field.
std::atomic<int> signalPipe{-1};
static_assert(std::atomic<int>::is_always_lock_free);

constexpr int kSignals[] = {SIGINT, SIGTERM};

extern "C" void OnSignal(int signalNumber) {
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    // Non-blocking: with the pipe full the interrupt is already pending many times over.
    [[maybe_unused]] const ssize_t written = write(signalPipe.load(std::memory_order_acquire), &byte, 1);
    errno = savedErrno;
}

void SetDisposition(int signalNumber, void (*action)(int)) {
    struct sigaction disposition {};
    disposition.sa_handler = action;
    sigemptyset(&disposition.sa_mask);
    disposition.sa_flags = action == SIG_DFL ? 0 : SA_RESTART;
    sigaction(signalNumber, &disposition, nullptr);
}

// The interrupt nobody handled ends the process the way the signal would have.
void EndByDefault(int signalNumber) {
    SetDisposition(signalNumber, SIG_DFL);
    // raise sends to this thread, which (started by Thread) blocks the interrupt signals.
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signalNumber);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    raise(signalNumber);
}

void Watch(int pipeRead) {
    for (;;) {
        unsigned char byte = 0;
        const ssize_t got = read(pipeRead, &byte, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got != 1) return;
        if (!InterruptHandlerSlot::Instance().Call()) EndByDefault(byte);
    }
}

// Under watcherLock. Failure to create the pipe or thread leaves the signals at their default:
// the process can still be interrupted, only not handled.
bool StartWatcher() {
    if (watcherStarted) return true;
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return false;
    fcntl(ends[1], F_SETFL, fcntl(ends[1], F_GETFL) | O_NONBLOCK);
    try {
        Thread([descriptor = ends[0]] { Watch(descriptor); }).Detach();
    } catch (...) {
        close(ends[0]);
        close(ends[1]);
        return false;
    }
    signalPipe.store(ends[1], std::memory_order_release);
    watcherStarted = true;
    return true;
}

}  // namespace

void InstallInterruptHandler(std::function<bool()> handler) {
    InterruptHandlerSlot::Instance().Set(std::move(handler));
    std::lock_guard lock(watcherLock);
    if (!StartWatcher()) return;
    for (const int signalNumber : kSignals) SetDisposition(signalNumber, OnSignal);
}

void RemoveInterruptHandler() {
    InterruptHandlerSlot::Instance().Clear();
    std::lock_guard lock(watcherLock);
    for (const int signalNumber : kSignals) SetDisposition(signalNumber, SIG_DFL);
}

}  // namespace vdm::platform
