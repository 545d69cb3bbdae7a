// One log record: what a logging statement produced, handed to appenders by reference.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

namespace vdm::log {

using Clock = std::chrono::system_clock;

// The record's values are views: valid for the duration of the appender call only. Accessors are
// virtual so that a record replayed from the asynchronous queue reports the queued values.
class Record {
public:
    Record(int severity, const char* function, std::uint32_t line, const void* object,
           std::string_view message);
    virtual ~Record() = default;

    virtual Clock::time_point Time() const noexcept { return time_; }
    virtual int Severity() const noexcept { return severity_; }
    virtual std::uint32_t ThreadId() const noexcept { return threadId_; }
    virtual std::uint32_t Line() const noexcept { return line_; }
    virtual const void* Object() const noexcept { return object_; }
    virtual const char* Function() const noexcept { return function_; }
    virtual std::string_view Message() const noexcept { return message_; }

protected:
    Record() = default;

private:
    Clock::time_point time_{};
    int severity_ = 0;
    std::uint32_t threadId_ = 0;
    std::uint32_t line_ = 0;
    const void* object_ = nullptr;
    const char* function_ = "";
    std::string_view message_;
};

}  // namespace vdm::log
