#include "tools/plog/console_log.h"

#include "tools/plog/txt_formatter.h"

namespace vdm::plog {

namespace {

using enum log::SeverityColour::Background;

// Darker than the service's WARN and DEBUG: the manager's lines are the quieter ones.
constexpr log::SeverityColours kManagerColours = {
    std::nullopt,                         // NONE
    log::SeverityColour{replaced, 0x4F},  // FATAL: bright white on red
    log::SeverityColour{kept, 0x0C},      // ERROR: light red
    log::SeverityColour{kept, 0x06},      // WARN: dark yellow
    log::SeverityColour{kept, 0x0F},      // INFO: bright white
    log::SeverityColour{kept, 0x0B},      // VERB: light cyan
    log::SeverityColour{kept, 0x0D},      // VERB2: light magenta
    log::SeverityColour{kept, 0x03},      // VERB3: cyan
    log::SeverityColour{kept, 0x05},      // VERB4: magenta
    log::SeverityColour{kept, 0x09},      // VERB5: light blue
    log::SeverityColour{kept, 0x08},      // DEBUG: dark grey
};

}  // namespace

std::optional<platform::TextAttribute> SeverityAttribute(int severity, platform::TextAttribute saved) noexcept {
    return log::AttributeFor(kManagerColours, severity, saved);
}

log::ConsoleAppender& StandardErrorAppender() {
    // Never destroyed: a thread still logging while the process exits must not find it gone.
    static log::ConsoleAppender* const appender =
        new log::ConsoleAppender(&TxtFormatter::Format, kManagerColours, platform::RedirectedText::utf8);
    return *appender;
}

}  // namespace vdm::plog
