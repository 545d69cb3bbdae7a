// A registered event source: the Windows event log; on Linux the systemd journal (its native
// protocol on <system root>/run/systemd/journal/socket, the source name as SYSLOG_IDENTIFIER),
// or syslog(3) with the source name as identity when the journal's socket is not there.
//
// Threads: reports may come from any thread (each is one datagram or one system call).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vdm::platform {

enum class EventType { information, warning, error };

// Opens the source on construction and closes it on destruction. A source that could not be
// opened stays closed, and reports to it do nothing.
class EventSource {
public:
    explicit EventSource(std::string_view sourceName);
    ~EventSource();
    EventSource(const EventSource&) = delete;
    EventSource& operator=(const EventSource&) = delete;

    bool IsOpen() const noexcept { return handle_ != nullptr; }
    // One report: the type, a category number, event id 0, one UTF-8 string, no raw data.
    void Report(EventType type, std::uint16_t category, std::string_view message) noexcept;

private:
    void* handle_ = nullptr;  // Windows: the HANDLE of RegisterEventSourceW; POSIX: the journal's socket
    std::string name_;        // POSIX: syslog keeps a pointer to the identity, so it must live here
};

}  // namespace vdm::platform
