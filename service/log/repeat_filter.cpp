/*
 * Holds back identical log lines by remembering recent ones in a small slot table. Each record
 * first lets expired slots report, then either raises the count of its matching slot or claims a
 * slot and goes to the sink at once. Counts leave through Report as records of their own, written
 * straight to the sink and so not filtered again. Expiry is checked only in Write and Tick, so in
 * quiet spells a count waits for a Tick, and at the end for a Flush.
 */
#include "service/log/repeat_filter.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string_view>

namespace vdm::log {
namespace {

// The count line: the repeated line's values, the time of the report, and its text after the count.
class CountRecord final : public Record {
public:
    CountRecord(int severity, const char* function, std::uint32_t line, const void* object, std::uint32_t threadId,
                std::uint64_t repeats, std::string_view text) noexcept
        : time_(Clock::now()), severity_(severity), function_(function), line_(line), object_(object),
          threadId_(threadId) {
        Append("Suppressed ");
        // The digits go into the buffer right behind "Suppressed " and length_ moves to their end;
        // 3 repeats of "disk full" read "Suppressed 3 identical lines: disk full".
        const auto [end, ec] = std::to_chars(message_.data() + length_, message_.data() + message_.size(), repeats);
        if (ec == std::errc{}) length_ = static_cast<std::size_t>(end - message_.data());
        Append(repeats == 1 ? " identical line: " : " identical lines: ");
        Append(text);
    }

    Clock::time_point Time() const noexcept override { return time_; }
    int Severity() const noexcept override { return severity_; }
    std::uint32_t ThreadId() const noexcept override { return threadId_; }
    std::uint32_t Line() const noexcept override { return line_; }
    const void* Object() const noexcept override { return object_; }
    const char* Function() const noexcept override { return function_; }
    std::string_view Message() const noexcept override { return {message_.data(), length_}; }

private:
    void Append(std::string_view text) noexcept {
        // Cuts the text to the room left, so length_ can not pass the end of the buffer.
        const std::size_t size = std::min(text.size(), message_.size() - length_);
        std::memcpy(message_.data() + length_, text.data(), size);
        length_ += size;
    }

    Clock::time_point time_;
    int severity_;
    const char* function_;
    std::uint32_t line_;
    const void* object_;
    std::uint32_t threadId_;
    // The wording needs at most 11 + 20 digits + 18 = 49 characters, so the longest kept text
    // still fits whole.
    std::array<char, RepeatFilter::kLongestText + 64> message_{};
    std::size_t length_ = 0;
};

// A string_view can not be made from null, so a null name counts as an empty one.
std::string_view TextOf(const char* text) noexcept { return text ? std::string_view(text) : std::string_view(); }

}  // namespace

// Function names are compared by content, not address. The thread is left out, so the same line
// from two threads counts as a repeat.
bool RepeatFilter::Matches(const Slot& slot, const Record& record) const noexcept {
    const std::string_view text = record.Message();
    return slot.used && slot.severity == record.Severity() && slot.line == record.Line() &&
           slot.object == record.Object() && TextOf(slot.function) == TextOf(record.Function()) &&
           std::string_view(slot.text.data(), slot.length) == text;
}

void RepeatFilter::Write(const Record& record, Steady::time_point now) {
    // Must come before the search: a repeat arriving after its window then finds its slot freed
    // and is written, not counted.
    Tick(now);
    const std::string_view text = record.Message();
    if (text.size() > kLongestText) {
        sink_.Write(record);
        return;
    }
    for (Slot& slot : slots_) {
        if (Matches(slot, record)) {
            ++slot.repeats;
            slot.threadId = record.ThreadId();
            return;
        }
    }
    // A free slot, else the one that has followed its line longest.
    Slot* slot = std::find_if(slots_.begin(), slots_.end(), [](const Slot& candidate) { return !candidate.used; });
    // With no slot free, the oldest one's count is reported before its values are overwritten
    // below.
    if (slot == slots_.end()) {
        slot = std::min_element(slots_.begin(), slots_.end(),
                                [](const Slot& a, const Slot& b) { return a.windowStart < b.windowStart; });
        Report(*slot);
    }
    slot->used = true;
    slot->severity = record.Severity();
    // Only the pointer is kept, so the name has to stay valid until the slot is reported; the text
    // itself is copied.
    slot->function = record.Function() ? record.Function() : "";
    slot->line = record.Line();
    slot->object = record.Object();
    slot->threadId = record.ThreadId();
    slot->length = text.size();
    std::copy(text.begin(), text.end(), slot->text.begin());
    // Repeats do not move this start, so a steady flood can not put off its count line.
    slot->windowStart = now;
    slot->repeats = 0;
    sink_.Write(record);
}

void RepeatFilter::Tick(Steady::time_point now) {
    for (Slot& slot : slots_) {
        if (slot.used && now - slot.windowStart >= window_) Report(slot);
    }
}

void RepeatFilter::Flush() {
    for (Slot& slot : slots_) {
        if (slot.used) Report(slot);
    }
}

void RepeatFilter::Report(Slot& slot) {
    slot.used = false;
    // The line itself was written when the slot was claimed, so without repeats there is nothing
    // to add.
    if (slot.repeats == 0) return;
    const CountRecord count(slot.severity, slot.function, slot.line, slot.object, slot.threadId, slot.repeats,
                            std::string_view(slot.text.data(), slot.length));
    slot.repeats = 0;
    sink_.Write(count);
}

}  // namespace vdm::log
