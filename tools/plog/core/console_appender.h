// The console appender both deliverables' logs build on: formatted lines on standard error, in a
// colour per severity when standard error is a console. Each log brings its own line format and
// colour table.
//
// Threads: Write may be called from any thread; the appender's one lock serialises the console
// writes (colour, text, colour back) so lines never interleave. It is the innermost lock: nothing
// else is taken while it is held. Formatting happens before it, on the logging thread.
#pragma once

#include <array>
#include <mutex>
#include <optional>
#include <string>

#include "platform/core/console.h"
#include "tools/plog/core/appender.h"

namespace vdm::log {

// How one severity's lines look on a console: a whole attribute (background replaced) or a
// foreground over the background the console had when the appender was set up.
struct SeverityColour {
    enum class Background { replaced, kept };
    Background background;
    platform::TextAttribute attribute;
};

// Indexed by severity 0 to 10; an empty entry, and any number outside the scale, leaves the
// console's colour as it is.
using SeverityColours = std::array<std::optional<SeverityColour>, 11>;

// The attribute a severity is written with, given the console's saved attribute; none when the
// colour stays unchanged.
std::optional<platform::TextAttribute> AttributeFor(const SeverityColours& colours, int severity,
                                                    platform::TextAttribute saved) noexcept;

class ConsoleAppender : public IAppender {
public:
    using Formatter = std::string (*)(const Record&);

    // Probes standard error now. `colours` must outlive the appender (a table in static storage).
    ConsoleAppender(Formatter format, const SeverityColours& colours, platform::RedirectedText redirected);
    void Write(const Record& record) override;

    bool IsConsole() const noexcept { return console_.IsConsole(); }

private:
    Formatter format_;
    const SeverityColours& colours_;
    platform::StderrConsole console_;
    std::mutex lock_;
};

}  // namespace vdm::log
