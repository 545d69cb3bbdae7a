#include "platform/core/event.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <system_error>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#include <sys/syscall.h>
#endif

namespace vdm::platform {

namespace {

// ThreadSanitizer does not know that a wait woken by Set puts the setter's work before the
// waiter's: the kernel orders them, through poll, which it does not model. These tell it.
void AnnounceSet([[maybe_unused]] const ManualResetEvent* event) {
#if defined(__SANITIZE_THREAD__)
    __tsan_release(const_cast<ManualResetEvent*>(event));
#endif
}

void AnnounceSeen([[maybe_unused]] const ManualResetEvent* event) {
#if defined(__SANITIZE_THREAD__)
    __tsan_acquire(const_cast<ManualResetEvent*>(event));
#endif
}

ssize_t WriteCounter(int descriptor, const std::uint64_t& value) {
#if defined(__SANITIZE_THREAD__)
    // Past the sanitizer's write hook: its note on the descriptor happens after AnnounceSet, so it
    // would seem to race with a waiter that closes the event once it saw it set.
    return syscall(SYS_write, descriptor, &value, sizeof value);
#else
    return write(descriptor, &value, sizeof value);
#endif
}

}  // namespace

// The event is the eventfd's counter being non-zero: poll reports it readable for as long as it
// is. Set and Wait never read the counter, so every waiter sees a set event; only Reset drains it.

ManualResetEvent::ManualResetEvent() : handle_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (handle_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
}

ManualResetEvent::~ManualResetEvent() { close(handle_); }

bool ManualResetEvent::Set() noexcept {
    const std::uint64_t one = 1;
    const int descriptor = handle_;
    AnnounceSet(this);
    for (;;) {
        if (WriteCounter(descriptor, one) == static_cast<ssize_t>(sizeof one)) return true;
        if (errno == EINTR) continue;
        return errno == EAGAIN;  // the counter is at its maximum: it is set all the same
    }
}

bool ManualResetEvent::Reset() noexcept {
    std::uint64_t count = 0;
    for (;;) {
        // One read takes the whole counter to zero.
        if (read(handle_, &count, sizeof count) == static_cast<ssize_t>(sizeof count)) return true;
        if (errno == EINTR) continue;
        return errno == EAGAIN;  // already clear
    }
}

bool ManualResetEvent::IsSet() const noexcept { return Wait(std::chrono::milliseconds(0)); }

bool ManualResetEvent::Wait(std::chrono::milliseconds timeout) const noexcept {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    const auto limit = std::max(timeout, std::chrono::milliseconds(0));
    for (;;) {
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
        const auto remaining = std::max(limit - elapsed, std::chrono::milliseconds(0));
        // poll takes an int; longer waits go round again.
        const int slice = static_cast<int>(std::min<std::chrono::milliseconds::rep>(remaining.count(), INT_MAX));
        pollfd descriptor{handle_, POLLIN, 0};
        const int ready = poll(&descriptor, 1, slice);
        if (ready > 0) {
            if ((descriptor.revents & POLLIN) == 0) return false;
            AnnounceSeen(this);
            return true;
        }
        if (ready < 0 && errno != EINTR) return false;
        if (ready == 0 && remaining.count() <= INT_MAX) return false;
    }
}

ManualResetEvent& StopEvent() {
    static ManualResetEvent event;
    return event;
}

}  // namespace vdm::platform
