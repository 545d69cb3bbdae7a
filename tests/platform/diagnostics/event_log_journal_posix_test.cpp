// The event source on Linux writes to the journal's native socket under the system root: a test
// root gets a datagram socket of the test's own there and reads what arrives.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/diagnostics/event_log.h"
#include "tests/support/temporary_system_root.h"

namespace vdm::platform {
namespace {

namespace fs = std::filesystem;

// One entry of journald's native protocol: NAME=value lines, or NAME, a line feed, the value's
// length (64-bit little-endian), the value and a line feed. Empty when the bytes break the format.
std::optional<std::multimap<std::string, std::string>> ParseEntry(const std::string& bytes) {
    std::multimap<std::string, std::string> fields;
    std::size_t at = 0;
    while (at < bytes.size()) {
        const std::size_t end = bytes.find_first_of("=\n", at);
        if (end == std::string::npos) return std::nullopt;
        const std::string name = bytes.substr(at, end - at);
        if (bytes[end] == '=') {
            const std::size_t lineEnd = bytes.find('\n', end);
            if (lineEnd == std::string::npos) return std::nullopt;
            fields.emplace(name, bytes.substr(end + 1, lineEnd - end - 1));
            at = lineEnd + 1;
            continue;
        }
        if (bytes.size() < end + 1 + 8) return std::nullopt;
        std::uint64_t size = 0;
        for (std::size_t i = 8; i-- > 0;) size = size << 8 | static_cast<unsigned char>(bytes[end + 1 + i]);
        const std::size_t valueAt = end + 1 + 8;
        if (bytes.size() < valueAt + size + 1 || bytes[valueAt + size] != '\n') return std::nullopt;
        fields.emplace(name, bytes.substr(valueAt, size));
        at = valueAt + size + 1;
    }
    return fields;
}

// A system root with a journal socket of the test's own, bound when the test asks for it.
class JournalSocketTest : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directories(SocketPath().parent_path()); }
    void TearDown() override {
        if (socket_ >= 0) close(socket_);
    }

    fs::path SocketPath() const { return root_.Path() / "run" / "systemd" / "journal" / "socket"; }

    void Bind() {
        socket_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(socket_, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = SocketPath().string();
        ASSERT_LT(path.size(), sizeof address.sun_path) << "the temporary folder's path is too long for a socket";
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        ASSERT_EQ(bind(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << errno;
    }

    // Every entry waiting on the socket (a datagram to a local socket is queued when the send
    // returns).
    std::vector<std::multimap<std::string, std::string>> Received() {
        std::vector<std::multimap<std::string, std::string>> entries;
        std::vector<char> buffer(1 << 20);
        for (;;) {
            const ssize_t got = recv(socket_, buffer.data(), buffer.size(), MSG_DONTWAIT);
            if (got < 0) break;
            const auto entry = ParseEntry(std::string(buffer.data(), static_cast<std::size_t>(got)));
            EXPECT_TRUE(entry.has_value()) << "a datagram that is not a journal entry";
            if (entry) entries.push_back(*entry);
        }
        return entries;
    }

    test::TemporarySystemRoot root_;
    int socket_ = -1;
};

std::string Field(const std::multimap<std::string, std::string>& entry, const std::string& name) {
    EXPECT_EQ(entry.count(name), 1u) << name;
    const auto found = entry.find(name);
    return found == entry.end() ? std::string() : found->second;
}

TEST_F(JournalSocketTest, EachTypeArrivesWithItsPriorityAndTheSourceAsIdentifier) {
    Bind();
    EventSource source("QUORVANE.CL.drv");
    ASSERT_TRUE(source.IsOpen());
    const struct {
        EventType type;
        const char* priority;
    } cases[] = {
        {EventType::error, "3"},
        {EventType::warning, "4"},
        {EventType::information, "6"},
    };
    for (const auto& c : cases) source.Report(c.type, 2, std::string("priority ") + c.priority);

    const auto entries = Received();
    ASSERT_EQ(entries.size(), std::size(cases));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(cases[i].priority);
        EXPECT_EQ(Field(entries[i], "PRIORITY"), cases[i].priority);
        EXPECT_EQ(Field(entries[i], "SYSLOG_IDENTIFIER"), "QUORVANE.CL.drv");
        EXPECT_EQ(Field(entries[i], "MESSAGE"), std::string("priority ") + cases[i].priority);
    }
}

// A line feed inside a text would end the plain field early; the formatted event line ends with
// one, which is not part of the message.
TEST_F(JournalSocketTest, MessagesArriveWholeWhateverTheyHold) {
    Bind();
    EventSource source("vdm-journal-test");
    const struct {
        std::string sent;
        std::string message;
    } cases[] = {
        {"[MAIN] Processing started\n", "[MAIN] Processing started"},
        {"first line\nsecond line=with equals\n", "first line\nsecond line=with equals"},
        {"percent %s %n and caf\xC3\xA9", "percent %s %n and caf\xC3\xA9"},
        {std::string("a\0b", 3), std::string("a\0b", 3)},
        {"\n", ""},
        {std::string(40000, 'x'), std::string(40000, 'x')},
    };
    for (const auto& c : cases) source.Report(EventType::information, 4, c.sent);

    const auto entries = Received();
    ASSERT_EQ(entries.size(), std::size(cases));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Field(entries[i], "MESSAGE"), cases[i].message);
        EXPECT_EQ(Field(entries[i], "SYSLOG_IDENTIFIER"), "vdm-journal-test");
        EXPECT_EQ(entries[i].size(), 3u);
    }
}

// Without the journal's socket the reports go to syslog (not observable here) and none is lost
// on the way; the journal is looked for at every report, so one that starts later gets the next.
TEST_F(JournalSocketTest, WithoutTheSocketReportsGoElsewhereUntilItAppears) {
    EventSource source("vdm-journal-test");
    source.Report(EventType::error, 2, "before the journal");
    Bind();
    source.Report(EventType::warning, 3, "after the journal started");

    const auto entries = Received();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(Field(entries[0], "MESSAGE"), "after the journal started");
    EXPECT_EQ(Field(entries[0], "PRIORITY"), "4");
}

}  // namespace
}  // namespace vdm::platform
