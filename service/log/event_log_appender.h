// The event-log appender: MessageOnlyFormatter text reported to the event source.
#pragma once

#include <string_view>

#include "platform/diagnostics/event_log.h"
#include "tools/plog/core/appender.h"

namespace vdm::log {

inline constexpr std::string_view kEventSourceName = "QUORVANE.CL.drv";

// FATAL and ERROR are errors, WARN a warning, everything else information.
platform::EventType EventTypeFor(int severity) noexcept;

class EventLogAppender final : public IAppender {
public:
    explicit EventLogAppender(std::string_view sourceName = kEventSourceName) : source_(sourceName) {}
    // Type from the severity, category = the severity number, the formatted text as the one string.
    void Write(const Record& record) override;

private:
    platform::EventSource source_;
};

}  // namespace vdm::log
