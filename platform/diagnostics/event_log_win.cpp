/*
 * Writes reports to the Windows event log through a handle that is registered on construction and
 * released on destruction, with null standing for a source that did not open.
 */
#include "platform/diagnostics/event_log.h"

#include <windows.h>

#include <string>

#include "platform/core/text.h"

namespace vdm::platform {

namespace {

WORD ReportType(EventType type) {
    switch (type) {
        case EventType::warning: return EVENTLOG_WARNING_TYPE;
        case EventType::error: return EVENTLOG_ERROR_TYPE;
        case EventType::information: break;
    }
    return EVENTLOG_INFORMATION_TYPE;
}

}  // namespace

EventSource::EventSource(std::string_view sourceName) : name_(sourceName) {
    // The null server name means the local computer.
    handle_ = RegisterEventSourceW(nullptr, ToUtf16(name_).c_str());
}

EventSource::~EventSource() {
    if (handle_ != nullptr) DeregisterEventSource(static_cast<HANDLE>(handle_));
}

void EventSource::Report(EventType type, std::uint16_t category, std::string_view message) noexcept {
    if (handle_ == nullptr) return;
    // The method is noexcept, so an exception leaving it would end the process.
    try {
        const std::wstring text = ToUtf16(message);
        // The array only points into the converted text, which must outlive the call; its single
        // entry matches the string count of 1.
        LPCWSTR strings[] = {text.c_str()};
        ReportEventW(static_cast<HANDLE>(handle_), ReportType(type), category, 0, nullptr, 1, 0, strings, nullptr);
    } catch (...) {
        // Out of memory while converting: the report is lost, the caller goes on.
    }
}

}  // namespace vdm::platform
