/*
 * Turns a log record into one event-log report, its severity giving both the event type and the
 * category.
 */
#include "service/log/event_log_appender.h"

#include "service/log/formatters.h"

namespace vdm::log {

platform::EventType EventTypeFor(int severity) noexcept {
    switch (severity) {
        case 1:
        case 2:
            return platform::EventType::error;
        case 3:
            return platform::EventType::warning;
        default:
            // Severity 0 and numbers outside the scale land here too, so no record is left without
            // a type.
            return platform::EventType::information;
    }
}

void EventLogAppender::Write(const Record& record) {
    const int severity = record.Severity();
    source_.Report(EventTypeFor(severity), static_cast<std::uint16_t>(severity),
                   MessageOnlyFormatter::Format(record));
}

}  // namespace vdm::log
