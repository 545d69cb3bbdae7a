/*
 * Picks the colour for a record's severity and writes the formatted line with it, one thread at a
 * time. AttributeFor needs no lock, as it works on its arguments alone.
 */
#include "tools/plog/core/console_appender.h"

namespace vdm::log {

std::optional<platform::TextAttribute> AttributeFor(const SeverityColours& colours, int severity,
                                                    platform::TextAttribute saved) noexcept {
    // Checked before the cast, since a negative severity would become a huge index.
    if (severity < 0 || severity >= static_cast<int>(colours.size())) return std::nullopt;
    const std::optional<SeverityColour>& colour = colours[static_cast<std::size_t>(severity)];
    if (!colour) return std::nullopt;
    if (colour->background == SeverityColour::Background::replaced) return colour->attribute;
    // The high four bits are the background: saved 0x1F with colour 0x0C gives 0x1C.
    return static_cast<platform::TextAttribute>((saved & 0xF0) | colour->attribute);
}

ConsoleAppender::ConsoleAppender(Formatter format, const SeverityColours& colours,
                                 platform::RedirectedText redirected)
    : format_(format), colours_(colours), console_(redirected) {}

void ConsoleAppender::Write(const Record& record) {
    // Formatted on the logging thread, outside the lock: a format may read that thread's state.
    const std::string line = format_(record);
    std::lock_guard lock(lock_);
    console_.Write(line, AttributeFor(colours_, record.Severity(), console_.SavedAttribute()));
}

}  // namespace vdm::log
