#include "platform/diagnostics/event_log.h"

#include <syslog.h>

namespace vdm::platform {

namespace {

// syslog has no handle; any non-null address marks the source as open.
char openToken;

int Priority(EventType type) {
    switch (type) {
        case EventType::warning: return LOG_WARNING;
        case EventType::error: return LOG_ERR;
        case EventType::information: break;
    }
    return LOG_INFO;
}

}  // namespace

EventSource::EventSource(std::string_view sourceName) : name_(sourceName) {
    openlog(name_.c_str(), LOG_PID, LOG_USER);
    handle_ = &openToken;
}

EventSource::~EventSource() {
    if (handle_ != nullptr) closelog();
}

// syslog has no categories: the number is not part of the line.
void EventSource::Report(EventType type, std::uint16_t /*category*/, std::string_view message) noexcept {
    if (handle_ == nullptr) return;
    syslog(Priority(type), "%.*s", static_cast<int>(message.size()), message.data());
}

}  // namespace vdm::platform
