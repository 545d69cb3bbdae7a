// The manager's console: its colour per severity and the one console appender of the process,
// which writes TxtFormatter lines to standard error (UTF-8 text when redirected to a file or pipe).
//
// Threads: the appender is made on first use, under the language's guard for local statics; its
// writes take its one lock (see tools/plog/core/console_appender.h).
#pragma once

#include <optional>

#include "platform/core/console.h"
#include "tools/plog/core/console_appender.h"

namespace vdm::plog {

// The attribute a severity is written with on a console, given the console's saved attribute;
// none for 0 and numbers outside the scale.
std::optional<platform::TextAttribute> SeverityAttribute(int severity, platform::TextAttribute saved) noexcept;

// The process's console appender. The first call probes standard error (a console or not, its
// attribute); the program calls it at start so that the probe sees standard error as it was then.
log::ConsoleAppender& StandardErrorAppender();

}  // namespace vdm::plog
