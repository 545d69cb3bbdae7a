#include "service/log/color_console_appender.h"

#include "service/log/formatters.h"

namespace vdm::log {

namespace {

using enum SeverityColour::Background;

constexpr SeverityColours kServiceColours = {
    std::nullopt,                         // NONE
    SeverityColour{replaced, 0x4F},       // FATAL: bright white on red, whatever was there
    SeverityColour{kept, 0x0C},           // ERROR: light red
    SeverityColour{kept, 0x0E},           // WARN: yellow
    SeverityColour{kept, 0x0F},           // INFO: bright white
    SeverityColour{kept, 0x0B},           // VERB: light cyan
    SeverityColour{kept, 0x0D},           // VERB2: light magenta
    SeverityColour{kept, 0x03},           // VERB3: cyan
    SeverityColour{kept, 0x05},           // VERB4: magenta
    SeverityColour{kept, 0x09},           // VERB5: light blue
    SeverityColour{kept, 0x07},           // DEBUG: grey
};

}  // namespace

std::optional<platform::TextAttribute> SeverityAttribute(int severity,
                                                         platform::TextAttribute saved) noexcept {
    return AttributeFor(kServiceColours, severity, saved);
}

ColorConsoleAppender::ColorConsoleAppender()
    : ConsoleAppender(&TxtFormatter::Format, kServiceColours, platform::RedirectedText::ansiCodePage) {}

}  // namespace vdm::log
