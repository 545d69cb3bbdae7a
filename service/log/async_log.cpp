#include "service/log/async_log.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <limits>
#include <new>

#include "tools/plog/core/logger.h"

namespace vdm::log {

namespace {

// A queued record's values. The message is inline when it fits, else in a heap block the cell owns.
struct Payload {
    Clock::rep time;
    const void* object;
    const char* function;  // __func__ of the statement: static storage
    std::uint32_t threadId;
    std::uint32_t line;
    std::int32_t severity;
    std::uint32_t length;
    union {
        std::array<char, AsyncQueue::kInlineText> inlineText;
        char* spill;
    };

    bool Spilled() const noexcept { return length > AsyncQueue::kInlineText; }
    std::string_view Message() const noexcept {
        return {Spilled() ? spill : inlineText.data(), length};
    }
};

// A dequeued record as appenders see it: the queued values, not those of the relay thread.
class ReplayRecord final : public Record {
public:
    explicit ReplayRecord(const Payload& payload) noexcept : payload_(payload) {}
    ~ReplayRecord() override {
        if (payload_.Spilled()) delete[] payload_.spill;
    }
    ReplayRecord(const ReplayRecord&) = delete;
    ReplayRecord& operator=(const ReplayRecord&) = delete;

    Clock::time_point Time() const noexcept override { return Clock::time_point(Clock::duration(payload_.time)); }
    int Severity() const noexcept override { return payload_.severity; }
    std::uint32_t ThreadId() const noexcept override { return payload_.threadId; }
    std::uint32_t Line() const noexcept override { return payload_.line; }
    const void* Object() const noexcept override { return payload_.object; }
    const char* Function() const noexcept override { return payload_.function; }
    std::string_view Message() const noexcept override { return payload_.Message(); }

private:
    Payload payload_;
};

// Step 1 of a push: everything the cell will hold, read from the record before a cell is claimed.
Payload CopyRecord(const Record& record) noexcept {
    Payload payload;
    payload.time = record.Time().time_since_epoch().count();
    payload.object = record.Object();
    payload.function = record.Function();
    payload.threadId = record.ThreadId();
    payload.line = record.Line();
    payload.severity = record.Severity();
    const std::string_view message = record.Message();
    std::size_t length = std::min<std::size_t>(message.size(), std::numeric_limits<std::uint32_t>::max());
    char* block = length > AsyncQueue::kInlineText ? new (std::nothrow) char[length] : nullptr;
    if (block) {
        std::memcpy(block, message.data(), length);
        payload.spill = block;
    } else {
        length = std::min(length, AsyncQueue::kInlineText);  // no memory: keep what fits
        if (length) std::memcpy(payload.inlineText.data(), message.data(), length);
    }
    payload.length = static_cast<std::uint32_t>(length);
    return payload;
}

}  // namespace

struct alignas(64) AsyncQueue::Cell {
    std::atomic<std::uint64_t> sequence;
    Payload payload;
};

AsyncQueue::AsyncQueue() : cells_(new Cell[kCells]) {
    static_assert(sizeof(Cell) == kCellSize && alignof(Cell) == 64);
    static_assert(offsetof(Cell, payload) + offsetof(Payload, inlineText) + kInlineText == kCellSize,
                  "the inline text takes whatever the fields leave of the cell");
    for (std::size_t i = 0; i < kCells; ++i) cells_[i].sequence.store(i, std::memory_order_relaxed);
}

AsyncQueue::~AsyncQueue() {
    // Records never drained still own their heap blocks.
    const std::uint64_t end = enqueuePos_.load(std::memory_order_acquire);
    for (std::uint64_t pos = dequeuePos_.load(std::memory_order_acquire); pos != end; ++pos) {
        Cell& cell = cells_[pos % kCells];
        if (cell.sequence.load(std::memory_order_acquire) == pos + 1 && cell.payload.Spilled())
            delete[] cell.payload.spill;
    }
    delete[] cells_;
}

bool AsyncQueue::TryPush(const Record& record) noexcept {
    const Payload payload = CopyRecord(record);
    std::uint64_t pos = enqueuePos_.load(std::memory_order_relaxed);
    for (;;) {
        Cell& cell = cells_[pos % kCells];
        const std::uint64_t sequence = cell.sequence.load(std::memory_order_acquire);
        const auto lead = static_cast<std::int64_t>(sequence - pos);
        if (lead == 0) {
            // On failure `pos` holds the position another producer left.
            if (enqueuePos_.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
                cell.payload = payload;
                cell.sequence.store(pos + 1, std::memory_order_release);
                return true;
            }
        } else if (lead < 0) {
            // The cell still holds the record of the previous lap: full.
            if (payload.Spilled()) delete[] payload.spill;
            return false;
        } else {
            pos = enqueuePos_.load(std::memory_order_relaxed);
        }
    }
}

std::size_t AsyncQueue::Drain(IAppender& sink) {
    std::size_t moved = 0;
    std::uint64_t pos = dequeuePos_.load(std::memory_order_relaxed);
    for (;;) {
        Cell& cell = cells_[pos % kCells];
        const std::uint64_t sequence = cell.sequence.load(std::memory_order_acquire);
        const auto lead = static_cast<std::int64_t>(sequence - (pos + 1));
        if (lead == 0) {
            if (dequeuePos_.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
                // Move the record out and hand the cell to the producer of the next lap before the
                // (possibly slow) appenders run.
                const ReplayRecord record(cell.payload);
                cell.sequence.store(pos + kCells, std::memory_order_release);
                ++moved;
                sink.Write(record);
                pos = dequeuePos_.load(std::memory_order_relaxed);
            }
        } else if (lead < 0) {
            return moved;
        } else {
            pos = dequeuePos_.load(std::memory_order_relaxed);
        }
    }
}

LogRelay::LogRelay(AsyncQueue& queue, IAppender& sink, std::chrono::milliseconds interval)
    : queue_(queue),
      sink_(sink),
      filter_(sink_),
      interval_(std::max(interval, std::chrono::milliseconds(1))),  // 0 would spin a core
      thread_([this] { Run(); }) {}

LogRelay::~LogRelay() { Stop(); }

void LogRelay::Stop() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wakeup_.notify_all();
    if (thread_.Joinable()) thread_.Join();
}

void LogRelay::DrainOnce() noexcept {
    // A failing appender loses the record it was given; the relay carries on.
    try {
        queue_.Drain(filter_);
        filter_.Tick(RepeatFilter::Steady::now());
    } catch (...) {
    }
}

void LogRelay::Run() {
    using Steady = std::chrono::steady_clock;
    constexpr auto kLongestSleep = std::chrono::milliseconds(std::chrono::hours(24));
    std::unique_lock lock(mutex_);
    while (!stop_) {
        lock.unlock();
        DrainOnce();
        lock.lock();
        const Steady::time_point due = Steady::now() + interval_;
        for (Steady::time_point now = Steady::now(); !stop_ && now < due; now = Steady::now()) {
            const auto sleep = std::min(std::chrono::ceil<std::chrono::milliseconds>(due - now), kLongestSleep);
            wakeup_.wait_for(lock, sleep);
        }
    }
    lock.unlock();
    DrainOnce();
    try {
        filter_.Flush();
    } catch (...) {
    }
}

namespace {

// The relay's sink: whatever main logger exists when a record is replayed. Without one, the record
// is discarded.
class MainLoggerSink final : public IAppender {
public:
    void Write(const Record& record) override {
        if (Logger* main = GetLogger(kMainLogger)) main->Write(record);
    }
};

std::mutex gStartLock;

}  // namespace

std::unique_ptr<LogRelay> StartAsyncLogging(std::chrono::milliseconds interval) {
    std::lock_guard lock(gStartLock);
    static AsyncQueue queue;
    static AsyncAppender appender(queue);
    static MainLoggerSink sink;
    if (!GetLogger(kAsyncLogger)) {
        const Logger* main = GetLogger(kMainLogger);
        InitLogger(kAsyncLogger, main ? main->MaxSeverity() : 0, appender);
    }
    return std::make_unique<LogRelay>(queue, sink, interval);
}

}  // namespace vdm::log
