// Rate limiting of repeated lines on their way to the log: a line identical to one passed on
// within the last window (same severity, statement, object and text) is counted instead of
// written. Once its window has passed, one line tells how many were left out, and the next
// identical line is written again. A flood of one failure thus costs about two lines a window.
//
// Threads: one thread at a time (the log relay thread). Fixed storage: no allocation.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "tools/plog/core/appender.h"
#include "tools/plog/core/record.h"

namespace vdm::log {

class RepeatFilter final : public IAppender {
public:
    using Steady = std::chrono::steady_clock;
    // Distinct lines followed at once; a new one takes the place of the oldest.
    static constexpr std::size_t kSlots = 8;
    // Longer lines are always written.
    static constexpr std::size_t kLongestText = 240;

    explicit RepeatFilter(IAppender& sink, Steady::duration window = std::chrono::seconds(1)) noexcept
        : sink_(sink), window_(window) {}

    // Passes the record on, or counts it as a repeat.
    void Write(const Record& record) override { Write(record, Steady::now()); }
    void Write(const Record& record, Steady::time_point now);
    // Reports the repeats of every line whose window has passed.
    void Tick(Steady::time_point now);
    // Reports every repeat counted so far.
    void Flush();

private:
    struct Slot {
        bool used = false;
        int severity = 0;
        const char* function = nullptr;
        std::uint32_t line = 0;
        const void* object = nullptr;
        std::uint32_t threadId = 0;
        std::size_t length = 0;
        std::array<char, kLongestText> text{};
        Steady::time_point windowStart{};
        std::uint64_t repeats = 0;
    };

    bool Matches(const Slot& slot, const Record& record) const noexcept;
    // Writes the slot's count when there is one, and frees it.
    void Report(Slot& slot);

    IAppender& sink_;
    Steady::duration window_;
    std::array<Slot, kSlots> slots_{};
};

}  // namespace vdm::log
