// The bridge from the processing libraries' log callback into the manager's log.
//
// Threads: the libraries may call EngineLogCallback on any of their threads at any time, while
// SetProcessLogger runs on another. One process-wide reader/writer lock guards the logger: the
// callbacks share it, a replacement takes it alone. The logger is called under the shared lock,
// so it must not call SetProcessLogger itself.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

namespace vdm::procloader {

// Writes one text to a log at a severity of the shared scale (0 NONE ... 10 DEBUG).
using LogFunction = std::function<void(std::int32_t severity, std::string_view text)>;

// Replaces the logger all processes share; an empty function drops their messages again.
void SetProcessLogger(LogFunction logger);

// Given to each process's SetLoggerCallback. Passes a copy of the text, severity unchanged, to
// the registered logger; a message arriving before any logger is registered is dropped. (Plain
// C++ linkage: the service's callback of the same name has C linkage, and both may share a
// program.)
void EngineLogCallback(std::int32_t severity, const char* utf8Message);

}  // namespace vdm::procloader
