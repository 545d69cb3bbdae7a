/*
 * Maps epoll events to handlers through tokens. Add stores a handler under a new token and gives
 * that token to epoll; RunOnce looks up each token that comes back, calls its handler, and then
 * empties the deferred tasks. LoopTimer is a client of the loop: its timerfd is registered with
 * Add, so its callback runs inside RunOnce. It keeps a reference to the loop, which must outlive
 * it.
 */
#include "reference/driver/event_loop.h"

#include <sys/epoll.h>
#include <sys/timerfd.h>

#include <array>
#include <cerrno>
#include <system_error>

namespace vdm::vaudiod {

namespace {

// Reads errno, so it must directly follow the call that failed.
[[noreturn]] void Fail(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

}  // namespace

EventLoop::EventLoop() : epoll_(epoll_create1(EPOLL_CLOEXEC)) {
    if (!epoll_) Fail("epoll_create1");
}

std::uint64_t EventLoop::Add(int fd, std::uint32_t events, Handler handler) {
    // Tokens are not reused, unlike descriptor numbers: an event already fetched for a removed
    // registration cannot reach a new one that got the same number.
    const std::uint64_t token = nextToken_++;
    epoll_event event{};
    event.events = events;
    event.data.u64 = token;
    if (epoll_ctl(epoll_.Get(), EPOLL_CTL_ADD, fd, &event) != 0) Fail("epoll_ctl add");
    entries_.emplace(token, Entry{fd, std::make_shared<Handler>(std::move(handler))});
    return token;
}

// `events` replaces the whole mask; it is not added to the old one. An unknown token is ignored.
void EventLoop::Modify(std::uint64_t token, std::uint32_t events) {
    const auto entry = entries_.find(token);
    if (entry == entries_.end()) return;
    epoll_event event{};
    event.events = events;
    event.data.u64 = token;
    if (epoll_ctl(epoll_.Get(), EPOLL_CTL_MOD, entry->second.fd, &event) != 0) Fail("epoll_ctl mod");
}

void EventLoop::Remove(std::uint64_t token) {
    const auto entry = entries_.find(token);
    if (entry == entries_.end()) return;
    epoll_ctl(epoll_.Get(), EPOLL_CTL_DEL, entry->second.fd, nullptr);
    entries_.erase(entry);
}

void EventLoop::Defer(std::function<void()> task) { deferred_.push_back(std::move(task)); }

void EventLoop::RunOnce(std::chrono::milliseconds timeout) {
    // At most 64 events are taken per round; further ready descriptors are left for a later call.
    std::array<epoll_event, 64> ready{};
    const int count = epoll_wait(epoll_.Get(), ready.data(), static_cast<int>(ready.size()),
                                 timeout.count() < 0 ? -1 : static_cast<int>(timeout.count()));
    // After a signal the count is -1, so no handler runs, but the deferred tasks still do.
    if (count < 0 && errno != EINTR) Fail("epoll_wait");
    for (int index = 0; index < count; ++index) {
        const auto entry = entries_.find(ready[static_cast<std::size_t>(index)].data.u64);
        if (entry == entries_.end()) continue;  // removed by an earlier handler of this round
        const std::shared_ptr<Handler> handler = entry->second.handler;
        (*handler)(ready[static_cast<std::size_t>(index)].events);
    }
    // Tasks may defer more tasks: run until none is left.
    while (!deferred_.empty()) {
        // Swapped out first, because a task that calls Defer would otherwise grow the vector being
        // iterated.
        std::vector<std::function<void()>> tasks;
        tasks.swap(deferred_);
        for (auto& task : tasks) task();
    }
}

LoopTimer::LoopTimer(EventLoop& loop, std::function<void()> onFire)
    : loop_(loop), timer_(timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC)), onFire_(std::move(onFire)) {
    if (!timer_) Fail("timerfd_create");
    token_ = loop_.Add(timer_.Get(), EPOLLIN, [this](std::uint32_t) {
        std::uint64_t expirations = 0;
        if (read(timer_.Get(), &expirations, sizeof expirations) != sizeof expirations) return;  // disarmed since
        // Cleared before the callback, so that the callback can arm the timer again and Armed()
        // stays true.
        armed_ = false;
        onFire_();
    });
}

// Runs before the members are destroyed, so the descriptor is still open when it leaves the epoll
// set.
LoopTimer::~LoopTimer() { loop_.Remove(token_); }

void LoopTimer::ArmAt(std::chrono::steady_clock::time_point when) {
    // steady_clock is CLOCK_MONOTONIC; a time already past (or zero) still fires, at once.
    const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
    // The interval stays zero, which makes the timer fire once.
    itimerspec spec{};
    spec.it_value.tv_sec = static_cast<time_t>(since / 1000000000);
    spec.it_value.tv_nsec = static_cast<long>(since % 1000000000);
    // An all-zero time would disarm the timer, so zero becomes 1 ns, a moment long past that fires
    // at once.
    if (spec.it_value.tv_sec <= 0 && spec.it_value.tv_nsec <= 0) spec.it_value.tv_nsec = 1;
    if (timerfd_settime(timer_.Get(), TFD_TIMER_ABSTIME, &spec, nullptr) != 0) Fail("timerfd_settime");
    armed_ = true;
}

void LoopTimer::Disarm() {
    if (!armed_) return;
    // An all-zero time stops the timer.
    const itimerspec spec{};
    timerfd_settime(timer_.Get(), 0, &spec, nullptr);
    armed_ = false;
}

}  // namespace vdm::vaudiod
