// Loggers by instance number, and the logging statements.
//
//   LOG_INFO << "Version " << version;         // main logger (instance 0)
//   ALOG_WARN << "late by " << frames;          // asynchronous logger (instance 1): audio threads
//
// A statement whose severity does not pass evaluates none of its operands. The message is built in
// a fixed buffer on the stack and only spills to the heap when it outgrows it.
#pragma once

#include <array>
#include <charconv>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tools/plog/core/appender.h"
#include "tools/plog/core/severity.h"

namespace vdm::log {

inline constexpr int kMainLogger = 0;
inline constexpr int kAsyncLogger = 1;
inline constexpr int kLoggerCount = 2;

// A logger is itself an appender: it filters by its maximum severity and passes records on to
// its own appenders. Appenders are added during set-up, before other threads log.
class Logger final : public IAppender {
public:
    explicit Logger(int maxSeverity) : maxSeverity_(maxSeverity) {}

    int MaxSeverity() const noexcept { return maxSeverity_; }
    bool Passes(int severity) const noexcept { return severity == 0 || severity <= maxSeverity_; }
    void AddAppender(IAppender& appender) { appenders_.push_back(&appender); }

    // Filters, then hands the record to every appender.
    void Write(const Record& record) override;
    // Hands the record to every appender without filtering.
    void WriteToAppenders(const Record& record);

private:
    int maxSeverity_;
    std::vector<IAppender*> appenders_;
};

// The logger of an instance number, or null before it was initialised.
Logger* GetLogger(int instance) noexcept;

// The first call for an instance creates its logger with `maxSeverity`; every call adds the
// appender (which must outlive the logger's use). Returns the logger.
Logger& InitLogger(int instance, int maxSeverity, IAppender& appender);
inline Logger& InitMainLogger(int maxSeverity, IAppender& appender) {
    return InitLogger(kMainLogger, maxSeverity, appender);
}

// Test support: forgets every logger (appenders are not owned and not touched).
void ResetLoggersForTesting();

// Collects one message without allocating until it outgrows its inline buffer.
class MessageBuffer {
public:
    static constexpr std::size_t kInline = 480;

    void Append(std::string_view text);
    std::string_view View() const noexcept {
        return spill_.empty() ? std::string_view(inline_.data(), size_) : std::string_view(spill_);
    }

private:
    std::array<char, kInline> inline_;
    std::size_t size_ = 0;
    std::string spill_;  // used once the text no longer fits inline
};

// A logging statement in flight: collects the message, writes the record when destroyed.
class RecordBuilder {
public:
    RecordBuilder(Logger& logger, int severity, const char* function, std::uint32_t line,
                  const void* object = nullptr) noexcept
        : logger_(logger), severity_(severity), function_(function), line_(line), object_(object) {}
    ~RecordBuilder();
    RecordBuilder(const RecordBuilder&) = delete;
    RecordBuilder& operator=(const RecordBuilder&) = delete;

    RecordBuilder& operator<<(std::string_view text) {
        message_.Append(text);
        return *this;
    }
    RecordBuilder& operator<<(const char* text) { return *this << std::string_view(text ? text : "(null)"); }
    RecordBuilder& operator<<(const std::string& text) { return *this << std::string_view(text); }
    RecordBuilder& operator<<(char c) { return *this << std::string_view(&c, 1); }
    RecordBuilder& operator<<(bool value) { return *this << (value ? "true" : "false"); }
    template <typename T>
        requires(std::integral<T> || std::floating_point<T>) && (!std::same_as<T, bool>) && (!std::same_as<T, char>)
    RecordBuilder& operator<<(T value) {
        std::array<char, 64> digits;
        auto [end, ec] = std::to_chars(digits.data(), digits.data() + digits.size(), value);
        return *this << std::string_view(digits.data(), ec == std::errc{} ? static_cast<std::size_t>(end - digits.data()) : 0);
    }
    RecordBuilder& operator<<(const void* pointer);

private:
    Logger& logger_;
    int severity_;
    const char* function_;
    std::uint32_t line_;
    const void* object_;
    MessageBuffer message_;
};

}  // namespace vdm::log

// The statement forms. `if/else` keeps a trailing `else` of the caller's code bound correctly.
#define VDM_LOG_(instance, severity)                                                                  \
    if (::vdm::log::Logger* vdm_log_logger_ = ::vdm::log::GetLogger(instance);                         \
        !vdm_log_logger_ || !vdm_log_logger_->Passes(static_cast<int>(severity))) {                   \
    } else                                                                                            \
        ::vdm::log::RecordBuilder(*vdm_log_logger_, static_cast<int>(severity), __func__,              \
                                  static_cast<std::uint32_t>(__LINE__))

#define LOG(severity) VDM_LOG_(::vdm::log::kMainLogger, severity)
#define LOG_FATAL VDM_LOG_(::vdm::log::kMainLogger, ::vdm::log::Severity::fatal)
#define LOG_ERROR VDM_LOG_(::vdm::log::kMainLogger, ::vdm::log::Severity::error)
#define LOG_WARN VDM_LOG_(::vdm::log::kMainLogger, ::vdm::log::Severity::warn)
#define LOG_INFO VDM_LOG_(::vdm::log::kMainLogger, ::vdm::log::Severity::info)
#define LOG_VERB VDM_LOG_(::vdm::log::kMainLogger, ::vdm::log::Severity::verb)
#define LOG_VERB2 VDM_LOG_(::vdm::log::kMainLogger, ::vdm::log::Severity::verb2)
#define LOG_VERB3 VDM_LOG_(::vdm::log::kMainLogger, ::vdm::log::Severity::verb3)
#define LOG_VERB4 VDM_LOG_(::vdm::log::kMainLogger, ::vdm::log::Severity::verb4)
#define LOG_VERB5 VDM_LOG_(::vdm::log::kMainLogger, ::vdm::log::Severity::verb5)
#define LOG_DEBUG VDM_LOG_(::vdm::log::kMainLogger, ::vdm::log::Severity::debug)

#define ALOG(severity) VDM_LOG_(::vdm::log::kAsyncLogger, severity)
#define ALOG_FATAL VDM_LOG_(::vdm::log::kAsyncLogger, ::vdm::log::Severity::fatal)
#define ALOG_ERROR VDM_LOG_(::vdm::log::kAsyncLogger, ::vdm::log::Severity::error)
#define ALOG_WARN VDM_LOG_(::vdm::log::kAsyncLogger, ::vdm::log::Severity::warn)
#define ALOG_INFO VDM_LOG_(::vdm::log::kAsyncLogger, ::vdm::log::Severity::info)
#define ALOG_VERB VDM_LOG_(::vdm::log::kAsyncLogger, ::vdm::log::Severity::verb)
#define ALOG_VERB5 VDM_LOG_(::vdm::log::kAsyncLogger, ::vdm::log::Severity::verb5)
#define ALOG_DEBUG VDM_LOG_(::vdm::log::kAsyncLogger, ::vdm::log::Severity::debug)
