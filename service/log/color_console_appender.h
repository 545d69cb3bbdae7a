// The service's console appender: TxtFormatter lines on standard error, coloured by severity on a
// console; a redirected standard error gets the ANSI code page on Windows.
#pragma once

#include <optional>

#include "platform/core/console.h"
#include "tools/plog/core/console_appender.h"

namespace vdm::log {

// The attribute a severity is written with, given the console's saved attribute; none for 0 and
// for numbers outside the scale (written in the saved colour).
std::optional<platform::TextAttribute> SeverityAttribute(int severity,
                                                         platform::TextAttribute saved) noexcept;

class ColorConsoleAppender final : public ConsoleAppender {
public:
    ColorConsoleAppender();
};

}  // namespace vdm::log
