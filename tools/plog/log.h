// The manager's log: one logger (the main logger, instance 0) with the process's console appender.
//
//   plog::Init(log::MaxSeverityForVerbosity(verboseCount));     // once, first step of the main flow
//   plog::Level(5, "Loaded process %s", name);
//   plog::Fatal("Can not start the web server: %v", error);    // writes, then exits with 1
//
// Threads: Init runs once before any other thread logs; Level, Log and GetSeverity may be called
// from any thread. The severity check reads the logger's maximum without a lock (fixed at Init);
// the console appender's one lock keeps lines whole. Nothing logged before Init is written.
#pragma once

#include <cstdint>
#include <string_view>

#include "tools/plog/core/logger.h"
#include "tools/plog/message_format.h"

namespace vdm::plog {

// The severities as Level takes them.
inline constexpr int kError = static_cast<int>(log::Severity::error);
inline constexpr int kWarn = static_cast<int>(log::Severity::warn);
inline constexpr int kInfo = static_cast<int>(log::Severity::info);
inline constexpr int kVerb = static_cast<int>(log::Severity::verb);
// DEBUG: never written by the manager, whatever its threshold.
inline constexpr int kNeverWritten = static_cast<int>(log::Severity::debug);

// Creates the main logger with `threshold` as its maximum severity unless it exists, then attaches
// the console appender to it.
void Init(int threshold);

// The main logger's maximum severity, 0 before Init.
int GetSeverity() noexcept;

// Writes `utf8Text` as it is at `severity`: DEBUG is dropped, and so is everything above the
// main logger's maximum (and everything before Init). 0 always passes.
void Log(int severity, std::string_view utf8Text) noexcept;

// Like Log, with the text made from `format` and `args` (see message_format.h) only once the
// severity passes.
template <typename... Args>
void Level(int severity, std::string_view format, const Args&... args) {
    if (severity == kNeverWritten) return;
    // Logging never fails its caller: a message that cannot be made (no memory) is lost.
    try {
        // The statement evaluates its message only when the logger admits the severity.
        LOG(severity) << FormatMessage(format, args...);
    } catch (...) {
    }
}

// Ends the process with exit code 1 at once (no static destructors: other threads may still run).
[[noreturn]] void ExitAfterFatal() noexcept;

// Level at FATAL, then ExitAfterFatal.
template <typename... Args>
[[noreturn]] void Fatal(std::string_view format, const Args&... args) {
    Level(static_cast<int>(log::Severity::fatal), format, args...);
    ExitAfterFatal();
}

}  // namespace vdm::plog
