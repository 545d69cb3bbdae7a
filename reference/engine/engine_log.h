// The engine's log: one callback and one maximum severity for the whole library, set by the host.
#pragma once

#include <cstdint>
#include <string_view>

#include "service/contracts/engine_api.h"

namespace vdm::refengine {

// Severity numbers of the host's scale (0 none, 1 fatal ... 10 debug).
enum class LogSeverity : int32_t {
    fatal = 1,
    error = 2,
    warn = 3,
    info = 4,
    verb = 5,
    debug = 10,
};

void SetLogCallback(TolvixLogCallback callback) noexcept;
void SetLogMaxSeverity(int32_t maxSeverity) noexcept;

// True when a record of this severity would reach the callback; lets callers skip building text.
bool LogEnabled(LogSeverity severity) noexcept;

// Passes the text to the callback when one is set and the severity is admitted. Any thread, but
// never the audio path: building the text allocates.
void Log(LogSeverity severity, std::string_view text);

}  // namespace vdm::refengine
