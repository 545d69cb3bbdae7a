/*
 * Plays the driver's end of a control socket without a thread of its own: a message moves only
 * when a test calls a method. The constructor publishes a folder holding a listening socket,
 * Accept takes a client and answers it, and Receive and Send then work on that one connection,
 * with Complete and Notify built on Send. A later Accept replaces the connection. HangUp ends the
 * connection alone, while Withdraw stops the listening and removes the folder; the destructor does
 * both.
 */
#include "tests/platform/devices/control_server.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <stdexcept>

#include "platform/posix/unix_socket.h"
#include "tests/platform/devices/device_steps.h"

namespace vdm::test {

using platform::stand_in::MessageHeader;
using platform::stand_in::MessageType;

namespace {

// True also when the peer has closed, since poll reports that too; the following call then finds
// the end of the stream without blocking. A time-out and a failed poll both give false. An
// interrupted wait starts again with the full time-out.
bool WaitReadable(int fd, std::chrono::milliseconds timeout) {
    pollfd ready{fd, POLLIN, 0};
    int polled;
    do {
        polled = poll(&ready, 1, static_cast<int>(timeout.count()));
    } while (polled < 0 && errno == EINTR);
    return polled > 0;
}

}  // namespace

ControlServer::ControlServer(const std::string& number) : number_(number) {
    // A backslash is an ordinary character in a POSIX file name, so the whole link can serve as
    // the name of one folder.
    link_ = "\\\\?\\ROOT#MEDIA#" + number + "#" + platform::ToString(kControlClass);
    const std::filesystem::path classFolder = platform::stand_in::InterfaceClassFolder(kControlClass);
    const std::filesystem::path building = classFolder / (".new-" + number);
    std::filesystem::create_directories(building);
    const auto listening = platform::unix_socket::Listen(building / platform::stand_in::kControlSocketName, 4);
    if (!listening) throw std::runtime_error("cannot listen on the control socket");
    listening_.Reset(*listening);
    // Renamed only once the socket is listening, so a client that finds the folder can connect at
    // once.
    std::filesystem::rename(building, classFolder / link_);
}

ControlServer::~ControlServer() {
    HangUp();
    Withdraw();
}

bool ControlServer::Accept(std::int32_t status, std::chrono::milliseconds timeout) {
    if (!WaitReadable(listening_.Get(), timeout)) return false;
    HangUp();
    connection_.Reset(accept4(listening_.Get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!connection_) return false;
    // ClientEnded speaks of the current client, so the previous one's end is forgotten.
    ended_ = false;
    MessageHeader answer;
    answer.type = MessageType::openResult;
    answer.status = status;
    Send(answer);
    if (status != 0) HangUp();
    return true;
}

std::optional<ControlServer::Message> ControlServer::Receive(std::chrono::milliseconds timeout) {
    if (!connection_ || !WaitReadable(connection_.Get(), timeout)) return std::nullopt;
    Message message;
    // Room for the largest payload, cut down after the call to what came: a write of 12 bytes
    // gives `got` = header size + 12 and leaves a payload of 12. One recvmsg is taken as one whole
    // message.
    message.payload.resize(platform::stand_in::kMaximumPayload);
    iovec parts[2] = {{&message.header, sizeof message.header}, {message.payload.data(), message.payload.size()}};
    msghdr received{};
    received.msg_iov = parts;
    received.msg_iovlen = 2;
    ssize_t got;
    do {
        got = recvmsg(connection_.Get(), &received, 0);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) {
        // Set for a receive error as well as for the end of the stream; a time-out returned
        // earlier and leaves it unchanged.
        ended_ = true;
        return std::nullopt;
    }
    message.payload.resize(static_cast<std::size_t>(got) - sizeof message.header);
    return message;
}

void ControlServer::Send(const MessageHeader& header, std::span<const std::uint8_t> payload) {
    if (!connection_) return;
    MessageHeader copy = header;
    // The payload length is filled in from the span, so callers need not set it.
    copy.payloadBytes = static_cast<std::uint32_t>(payload.size());
    iovec parts[2] = {{&copy, sizeof copy}, {const_cast<std::uint8_t*>(payload.data()), payload.size()}};
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = payload.empty() ? 1 : 2;
    // MSG_NOSIGNAL keeps a write to a closed client from killing the test process with SIGPIPE.
    // Failures other than an interruption are ignored.
    while (sendmsg(connection_.Get(), &message, MSG_NOSIGNAL) < 0 && errno == EINTR) {
    }
}

// `size` is separate from the payload's length: a finished write reports 12 bytes and carries
// none, and a test can make the two disagree.
void ControlServer::Complete(std::uint32_t sequence, std::int32_t status, std::uint32_t size,
                             std::span<const std::uint8_t> payload) {
    MessageHeader header;
    header.type = MessageType::completion;
    header.sequence = sequence;
    header.status = status;
    header.size = size;
    Send(header, payload);
}

void ControlServer::Notify(platform::HandleEvent event) {
    MessageHeader header;
    header.type = MessageType::notification;
    header.status = static_cast<std::int32_t>(event);
    Send(header);
}

void ControlServer::HangUp() { connection_.Reset(); }

void ControlServer::Withdraw() {
    if (!listening_) return;
    listening_.Reset();
    const std::filesystem::path classFolder = platform::stand_in::InterfaceClassFolder(kControlClass);
    const std::filesystem::path gone = classFolder / (".gone-" + number_);
    std::error_code error;
    // The rename takes the interface away in one step, before its contents are deleted; if it
    // fails, the folder is deleted in place. The error_code overloads matter because the
    // destructor also comes through here.
    std::filesystem::rename(classFolder / link_, gone, error);
    std::filesystem::remove_all(error ? classFolder / link_ : gone, error);
}

}  // namespace vdm::test
