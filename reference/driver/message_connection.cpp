/*
 * Moves whole messages over a socket without ever waiting on it. Receive reads into one reused
 * buffer and checks size and magic before it hands out a view of the payload. Send tries the
 * socket first and queues a copy only when there is no room; Flush later drains that queue from
 * the front, so messages leave in the order they were sent.
 */
#include "reference/driver/message_connection.h"

#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vdm::vaudiod {

namespace {

using platform::stand_in::kMagic;
using platform::stand_in::kMaximumPayload;

// A client that reads nothing for this many messages is treated as gone.
constexpr std::size_t kMaximumOutbox = 256;

}  // namespace

MessageConnection::MessageConnection(platform::UniqueFd socket)
    : socket_(std::move(socket)), buffer_(sizeof(MessageHeader) + kMaximumPayload) {
    // Room for a few full reads in flight, so the outbox stays the exception.
    const int bytes = 1 << 20;
    setsockopt(socket_.Get(), SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
}

MessageConnection::Received MessageConnection::Receive(ReceivedMessage& message) {
    // MSG_TRUNC makes recv return the message's full length even when the buffer holds only part
    // of it.
    const ssize_t got = recv(socket_.Get(), buffer_.data(), buffer_.size(), MSG_DONTWAIT | MSG_TRUNC);
    if (got < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return Received::none;
        return Received::closed;
    }
    if (got == 0) return Received::closed;
    message.length = static_cast<std::size_t>(got);
    if (message.length < sizeof(MessageHeader)) return Received::malformed;
    std::memcpy(&message.header, buffer_.data(), sizeof(MessageHeader));
    if (message.header.magic != kMagic) return Received::malformed;
    // An oversized message still counts as a message: length keeps the size that was sent, while
    // payload ends at kMaximumPayload bytes. Comparing the two is how a caller can tell that the
    // tail was dropped.
    const std::size_t arrived = std::min(message.length, buffer_.size());
    message.payload = std::span<const std::uint8_t>(buffer_).subspan(sizeof(MessageHeader),
                                                                      arrived - sizeof(MessageHeader));
    return Received::message;
}

int MessageConnection::SendNow(std::span<const std::uint8_t> header, std::span<const std::uint8_t> payload) {
    iovec parts[2] = {{const_cast<std::uint8_t*>(header.data()), header.size()},
                      {const_cast<std::uint8_t*>(payload.data()), payload.size()}};
    msghdr envelope{};
    envelope.msg_iov = parts;
    envelope.msg_iovlen = payload.empty() ? 1 : 2;
    for (;;) {
        if (sendmsg(socket_.Get(), &envelope, MSG_NOSIGNAL | MSG_DONTWAIT) >= 0) return 1;
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS ? 0 : -1;
    }
}

bool MessageConnection::Send(const MessageHeader& header, std::span<const std::uint8_t> payload) {
    const std::span<const std::uint8_t> headerBytes(reinterpret_cast<const std::uint8_t*>(&header), sizeof header);
    // While older messages wait, a new one has to queue behind them; sent directly, it would
    // overtake them.
    if (outbox_.empty()) {
        const int sent = SendNow(headerBytes, payload);
        if (sent != 0) return sent > 0;
    }
    if (outbox_.size() >= kMaximumOutbox) return false;
    // The spans point at the caller's memory, which need not outlive this call, so the queue keeps
    // its own copy.
    std::vector<std::uint8_t> queued(headerBytes.begin(), headerBytes.end());
    queued.insert(queued.end(), payload.begin(), payload.end());
    outbox_.push_back(std::move(queued));
    return true;
}

bool MessageConnection::Flush() {
    while (!outbox_.empty()) {
        // A queued entry already holds header and payload back to back, so it goes out as one
        // part. It stays at the front until the socket has taken it.
        const int sent = SendNow(outbox_.front(), {});
        if (sent < 0) return false;
        if (sent == 0) return true;
        outbox_.pop_front();
    }
    return true;
}

}  // namespace vdm::vaudiod
