// The console appender: TxtFormatter lines on standard error, coloured by severity on a console.
#pragma once

#include <mutex>
#include <optional>

#include "platform/core/console.h"
#include "service/log/appender.h"

namespace vdm::log {

// The attribute a severity is written with, given the console's saved attribute; none for 0 and
// for numbers outside the scale (written in the saved colour).
std::optional<platform::TextAttribute> SeverityAttribute(int severity,
                                                         platform::TextAttribute saved) noexcept;

class ColorConsoleAppender final : public IAppender {
public:
    ColorConsoleAppender() = default;
    void Write(const Record& record) override;

private:
    platform::StderrConsole console_;
    std::mutex lock_;
};

}  // namespace vdm::log
