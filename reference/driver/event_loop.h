// The daemon's one loop: every socket, FIFO, timer and signal of every device is a descriptor in
// one epoll set, and its handler runs on the loop's thread. Nothing in the daemon locks.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include "platform/core/unique_fd.h"

namespace vdm::vaudiod {

class EventLoop {
public:
    using Handler = std::function<void(std::uint32_t events)>;

    EventLoop();  // throws std::system_error
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    // Watches `fd` for the epoll `events`; the handler gets what happened. The token names the
    // registration; the caller keeps the descriptor open until it removes the token.
    std::uint64_t Add(int fd, std::uint32_t events, Handler handler);
    void Modify(std::uint64_t token, std::uint32_t events);
    // Safe from inside any handler, its own included: a removed handler is not called again.
    void Remove(std::uint64_t token);

    // Runs `task` after the handlers of the current round: for work that destroys objects whose
    // handlers may still be on the stack.
    void Defer(std::function<void()> task);

    // Waits up to `timeout` (negative: without limit), runs the handlers of what is ready, then
    // the deferred tasks.
    void RunOnce(std::chrono::milliseconds timeout);

private:
    struct Entry {
        int fd;
        std::shared_ptr<Handler> handler;  // shared: a running handler outlives its removal
    };

    platform::UniqueFd epoll_;
    std::uint64_t nextToken_ = 1;
    std::unordered_map<std::uint64_t, Entry> entries_;
    std::vector<std::function<void()>> deferred_;
};

// A one-shot monotonic timer in the loop (timerfd): fires at an absolute time of steady_clock.
class LoopTimer {
public:
    LoopTimer(EventLoop& loop, std::function<void()> onFire);  // throws std::system_error
    ~LoopTimer();
    LoopTimer(const LoopTimer&) = delete;
    LoopTimer& operator=(const LoopTimer&) = delete;

    void ArmAt(std::chrono::steady_clock::time_point when);
    void Disarm();
    bool Armed() const noexcept { return armed_; }

private:
    EventLoop& loop_;
    platform::UniqueFd timer_;
    std::uint64_t token_ = 0;
    bool armed_ = false;
    std::function<void()> onFire_;
};

}  // namespace vdm::vaudiod
