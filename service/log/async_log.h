// The asynchronous path for real-time threads: a lock-free ring of fixed cells that producers fill
// with one compare-and-swap and never wait on, drained by the log relay thread into the main logger.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/core/thread_start.h"
#include "service/log/repeat_filter.h"
#include "tools/plog/core/appender.h"
#include "tools/plog/core/record.h"

namespace vdm::log {

// A bounded multi-producer multi-consumer ring of 1024 cells of 128 bytes with per-cell sequence
// numbers. A full ring drops the record. Messages that do not fit a cell's inline text spill to one
// heap block (the uncommon case), which the consumer frees.
class AsyncQueue {
public:
    static constexpr std::size_t kCells = 1024;
    static constexpr std::size_t kCellSize = 128;
    // The longest message a cell holds without a heap block.
    static constexpr std::size_t kInlineText = 80;

    AsyncQueue();
    ~AsyncQueue();
    AsyncQueue(const AsyncQueue&) = delete;
    AsyncQueue& operator=(const AsyncQueue&) = delete;

    // false when the ring was full and the record dropped. Never blocks.
    bool TryPush(const Record& record) noexcept;
    // Replays every queued record, in order, to `sink`; returns how many.
    std::size_t Drain(IAppender& sink);

private:
    struct Cell;
    Cell* cells_;
    alignas(64) std::atomic<std::uint64_t> enqueuePos_{0};
    alignas(64) std::atomic<std::uint64_t> dequeuePos_{0};
};

// Puts records into the process's queue.
class AsyncAppender final : public IAppender {
public:
    explicit AsyncAppender(AsyncQueue& queue) : queue_(queue) {}
    void Write(const Record& record) override { queue_.TryPush(record); }

private:
    AsyncQueue& queue_;
};

// The log relay thread: drains the queue into a sink every `interval` (at least 1 ms) and once more
// when stopped. Stop wakes the thread at once rather than waiting out the interval. Repeated lines
// go through a RepeatFilter on their way (a failure repeated on every audio pass must not flood the
// log); its counts are written when their window passes and when the relay stops.
class LogRelay {
public:
    LogRelay(AsyncQueue& queue, IAppender& sink, std::chrono::milliseconds interval);
    ~LogRelay();  // stops and joins
    LogRelay(const LogRelay&) = delete;
    LogRelay& operator=(const LogRelay&) = delete;

    void Stop();

private:
    void Run();
    void DrainOnce() noexcept;
    AsyncQueue& queue_;
    IAppender& sink_;
    RepeatFilter filter_;  // relay thread only
    std::chrono::milliseconds interval_;
    std::mutex mutex_;
    std::condition_variable wakeup_;
    bool stop_ = false;  // guarded by mutex_
    platform::Thread thread_;
};

// Starts a log relay thread for the process: the first call creates the queue and the asynchronous
// logger (maximum severity copied from the main logger, 0 when there is none) with its appender.
// Records are replayed into the main logger. Stopping the returned relay drains once more.
std::unique_ptr<LogRelay> StartAsyncLogging(std::chrono::milliseconds interval = std::chrono::milliseconds(10));

}  // namespace vdm::log
