// Shared by the log tests: an appender that keeps what it was given, a record with a chosen time,
// and a fixture that starts and ends every test with no loggers and an unnamed thread.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/thread.h"
#include "service/log/formatters.h"
#include "tools/plog/core/appender.h"
#include "tools/plog/core/logger.h"
#include "tools/plog/core/record.h"

namespace vdm::log::test {

struct Captured {
    int severity = 0;
    Clock::time_point time;
    std::uint32_t threadId = 0;
    std::uint32_t line = 0;
    const void* object = nullptr;
    std::string function;
    std::string message;
    std::string text;  // the TxtFormatter line, formatted on the writing thread
};

// A real appender: stores every record's values and its formatted line. Safe to read while
// another thread (the log relay) writes.
class CapturingAppender final : public IAppender {
public:
    void Write(const Record& record) override {
        Captured entry{record.Severity(), record.Time(), record.ThreadId(), record.Line(), record.Object(),
                       record.Function(), std::string(record.Message()), TxtFormatter::Format(record)};
        std::lock_guard lock(mutex_);
        entries_.push_back(std::move(entry));
    }

    std::vector<Captured> Entries() const {
        std::lock_guard lock(mutex_);
        return entries_;
    }
    std::vector<std::string> Messages() const {
        std::lock_guard lock(mutex_);
        std::vector<std::string> messages;
        for (const auto& entry : entries_) messages.push_back(entry.message);
        return messages;
    }
    std::size_t Count() const {
        std::lock_guard lock(mutex_);
        return entries_.size();
    }
    // Waits (polling) until at least `count` records arrived; false after the time-out.
    bool WaitForCount(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (Count() < count) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Captured> entries_;
};

// A record that reports a chosen time instead of the moment it was made.
class TimedRecord final : public Record {
public:
    TimedRecord(Clock::time_point time, int severity, std::string_view message, std::uint32_t line = 1,
                const char* function = "TimedRecord", const void* object = nullptr)
        : Record(severity, function, line, object, message), time_(time) {}
    Clock::time_point Time() const noexcept override { return time_; }

private:
    Clock::time_point time_;
};

// The instant that local time shows as the given fields, computed with mktime so that the expected
// text does not depend on how the formatter converts.
inline Clock::time_point LocalInstant(int year, int month, int day, int hour, int minute, int second,
                                      std::chrono::nanoseconds fraction = {}) {
    std::tm fields{};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    fields.tm_isdst = -1;
    return Clock::from_time_t(std::mktime(&fields)) +
           std::chrono::duration_cast<Clock::duration>(fraction);
}

class LogTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetLoggersForTesting();
        platform::SetCurrentThreadName("");
    }
    void TearDown() override {
        ResetLoggersForTesting();
        platform::SetCurrentThreadName("");
    }
};

}  // namespace vdm::log::test
