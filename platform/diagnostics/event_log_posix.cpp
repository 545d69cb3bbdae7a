#include "platform/diagnostics/event_log.h"

#include <sys/socket.h>
#include <sys/uio.h>
#include <syslog.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <memory>

#include "platform/core/system_root.h"
#include "platform/posix/unix_socket.h"

namespace vdm::platform {

namespace {

// What an open source keeps: a datagram socket for the journal and the journal's socket path
// under the system root, resolved once. Without the journal's socket a report goes to syslog.
struct JournalSink {
    int socketFd = -1;
    std::filesystem::path socketPath;
};

// The journal's priorities are syslog's.
int Priority(EventType type) {
    switch (type) {
        case EventType::warning: return LOG_WARNING;
        case EventType::error: return LOG_ERR;
        case EventType::information: break;
    }
    return LOG_INFO;
}

// One field of journald's native protocol as iovec pieces: "NAME=value\n" for a value on one
// line; "NAME\n", its length as 64-bit little-endian, the value and "\n" for one with a line feed
// (which the plain form would end early). `length` is storage for the length's bytes.
class Field {
public:
    static constexpr std::size_t kMaximumPieces = 5;

    Field(const char* name, std::string_view value) {
        Add(name, std::strlen(name));
        if (value.find('\n') == std::string_view::npos) {
            Add("=", 1);
        } else {
            Add("\n", 1);
            std::uint64_t size = value.size();
            for (unsigned char& byte : length_) {
                byte = static_cast<unsigned char>(size & 0xFF);
                size >>= 8;
            }
            Add(length_.data(), length_.size());
        }
        Add(value.data(), value.size());
        Add("\n", 1);
    }
    Field(const Field&) = delete;
    Field& operator=(const Field&) = delete;

    std::size_t AppendTo(iovec* parts) const {
        std::memcpy(parts, pieces_.data(), count_ * sizeof(iovec));
        return count_;
    }

private:
    void Add(const void* data, std::size_t size) {
        pieces_[count_++] = iovec{const_cast<void*>(data), size};  // sendmsg only reads them
    }

    std::array<unsigned char, 8> length_{};
    std::array<iovec, kMaximumPieces> pieces_{};
    std::size_t count_ = 0;
};

// The message without the line feeds that end it (the formatted event line ends with one, which
// the journal would keep as part of the text).
std::string_view WithoutTrailingLineFeeds(std::string_view message) {
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.remove_suffix(1);
    return message;
}

bool SendToJournal(const JournalSink& sink, const std::string& identifier, EventType type,
                   std::string_view message) {
    if (sink.socketFd < 0) return false;
    char priorityText[2] = {static_cast<char>('0' + Priority(type)), '\0'};
    const Field priority("PRIORITY", std::string_view(priorityText, 1));
    const Field source("SYSLOG_IDENTIFIER", identifier);
    const Field text("MESSAGE", WithoutTrailingLineFeeds(message));
    std::array<iovec, 3 * Field::kMaximumPieces> parts{};
    std::size_t count = 0;
    count += priority.AppendTo(parts.data() + count);
    count += source.AppendTo(parts.data() + count);
    count += text.AppendTo(parts.data() + count);
    return unix_socket::SendDatagram(sink.socketFd, sink.socketPath, parts.data(), count).has_value();
}

}  // namespace

EventSource::EventSource(std::string_view sourceName) : name_(sourceName) {
    auto sink = std::make_unique<JournalSink>();
    sink->socketPath = SystemRoot() / "run" / "systemd" / "journal" / "socket";
    sink->socketFd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // syslog stays ready for when the journal is not there (it connects at its first line only).
    openlog(name_.c_str(), LOG_PID, LOG_USER);
    handle_ = sink.release();
}

EventSource::~EventSource() {
    if (handle_ == nullptr) return;
    auto* sink = static_cast<JournalSink*>(handle_);
    if (sink->socketFd >= 0) close(sink->socketFd);
    delete sink;
    closelog();
}

// Neither the journal nor syslog has categories: the number is not part of the entry.
void EventSource::Report(EventType type, std::uint16_t /*category*/, std::string_view message) noexcept {
    if (handle_ == nullptr) return;
    try {
        if (SendToJournal(*static_cast<const JournalSink*>(handle_), name_, type, message)) return;
    } catch (...) {
        // Out of memory for the socket's address: syslog takes the report.
    }
    syslog(Priority(type), "%.*s", static_cast<int>(message.size()), message.data());
}

}  // namespace vdm::platform
