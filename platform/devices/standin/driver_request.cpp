/*
 * Sends one removal request to the driver's socket and reduces whatever happens to one of three
 * outcomes. Control runs straight through: connect, send a single message, then read messages
 * until the matching reply arrives or time runs out. The outcome's kind is raised step by step, to
 * unanswered before the request goes out and to answered only after a complete reply, so the early
 * returns in between already carry the right kind.
 */
#include "platform/devices/standin/driver_request.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/devices/standin/wire_protocol.h"
#include "platform/registry/standin/store.h"
#include "platform/posix/unix_socket.h"

namespace vdm::platform::driver_request {

RemovalOutcome RequestRemoval(std::string_view instanceId, std::chrono::milliseconds timeout) {
    using stand_in::MessageHeader;
    using stand_in::MessageType;
    RemovalOutcome outcome;
    const auto connected = unix_socket::Connect(stand_in::DriverRequestSocket());
    if (!connected) {
        // Anything else (no right to talk to it, say) is a driver that is there but did not answer.
        const int error = connected.error();
        if (error != ENOENT && error != ECONNREFUSED && error != ENOTDIR)
            outcome.kind = RemovalOutcome::Kind::unanswered;
        return outcome;
    }
    const UniqueFd socket(*connected);
    outcome.kind = RemovalOutcome::Kind::unanswered;

    MessageHeader request;
    request.type = MessageType::removeDevice;
    request.sequence = 1;
    request.payloadBytes = static_cast<std::uint32_t>(instanceId.size());
    // Header and id leave in one call as one message: "ROOT\MEDIA\0000" makes 24 + 15 = 39 bytes.
    iovec parts[2] = {{&request, sizeof request}, {const_cast<char*>(instanceId.data()), instanceId.size()}};
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = 2;
    ssize_t sent;
    do {
        // Without MSG_NOSIGNAL, a driver that has already closed would raise SIGPIPE here instead
        // of returning an error.
        sent = sendmsg(socket.Get(), &message, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0) return outcome;

    // The end time is fixed once, so signals and unrelated messages cannot stretch the wait.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return outcome;
        pollfd ready{socket.Get(), POLLIN, 0};
        // The cap keeps the count within poll's int: a timeout of 150000 ms is waited as 60000,
        // 60000 and 30000.
        const int polled =
            poll(&ready, 1, static_cast<int>(std::min<std::chrono::milliseconds::rep>(left.count(), 60000)));
        if (polled < 0 && errno != EINTR) return outcome;
        if (polled <= 0) continue;
        MessageHeader answer;
        const ssize_t got = recv(socket.Get(), &answer, sizeof answer, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return outcome;  // closed without an answer
        if (static_cast<std::size_t>(got) < sizeof answer || answer.magic != stand_in::kMagic ||
            answer.type != MessageType::removeResult) {
            continue;  // not the answer: wait for it
        }
        outcome.kind = RemovalOutcome::Kind::answered;
        outcome.status = answer.status;
        outcome.installFlags = answer.size;
        return outcome;
    }
}

}  // namespace vdm::platform::driver_request
