// One connected SOCK_SEQPACKET socket speaking the stand-in's message format
// (devices/standin/wire_protocol.h): a header and its payload per message, boundaries kept. Used for the
// control sockets and the request socket alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <vector>

#include "platform/devices/standin/wire_protocol.h"
#include "platform/core/unique_fd.h"

namespace vdm::vaudiod {

using platform::stand_in::MessageHeader;
using platform::stand_in::MessageType;

struct ReceivedMessage {
    MessageHeader header;
    std::size_t length = 0;                 // of the whole message as it was sent
    std::span<const std::uint8_t> payload;  // what of it arrived (no more than kMaximumPayload)
};

class MessageConnection {
public:
    explicit MessageConnection(platform::UniqueFd socket);

    int Fd() const noexcept { return socket_.Get(); }

    enum class Received { message, none, closed, malformed };
    // Takes the next message off the socket without waiting. `message.payload` stays valid until
    // the next call.
    Received Receive(ReceivedMessage& message);

    // Sends one message; false when the connection is broken. When the socket is full the message
    // waits in an outbox (Flush sends it on when the socket has room), so the loop never blocks.
    bool Send(const MessageHeader& header, std::span<const std::uint8_t> payload = {});
    bool HasOutbox() const noexcept { return !outbox_.empty(); }
    bool Flush();

private:
    // Sends one message as it is; 1 sent, 0 no room, -1 broken.
    int SendNow(std::span<const std::uint8_t> header, std::span<const std::uint8_t> payload);

    platform::UniqueFd socket_;
    std::vector<std::uint8_t> buffer_;
    std::deque<std::vector<std::uint8_t>> outbox_;
};

}  // namespace vdm::vaudiod
