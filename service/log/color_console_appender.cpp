#include "service/log/color_console_appender.h"

#include <array>

#include "service/log/formatters.h"

namespace vdm::log {

std::optional<platform::TextAttribute> SeverityAttribute(int severity,
                                                         platform::TextAttribute saved) noexcept {
    // Foreground per severity 2..10; the console's own background stays.
    static constexpr std::array<platform::TextAttribute, 11> kForeground = {
        0x00, 0x00, 0x0C, 0x0E, 0x0F, 0x0B, 0x0D, 0x03, 0x05, 0x09, 0x07};
    if (severity == 1) return platform::TextAttribute{0x4F};  // bright white on red, whatever was there
    if (severity < 2 || severity > 10) return std::nullopt;
    return static_cast<platform::TextAttribute>((saved & 0xF0) | kForeground[static_cast<std::size_t>(severity)]);
}

void ColorConsoleAppender::Write(const Record& record) {
    // Formatted on the logging thread: the line carries that thread's name.
    const std::string line = TxtFormatter::Format(record);
    std::lock_guard lock(lock_);
    console_.Write(line, SeverityAttribute(record.Severity(), console_.SavedAttribute()));
}

}  // namespace vdm::log
