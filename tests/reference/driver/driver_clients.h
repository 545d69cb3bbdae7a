// Clients of the reference driver as the rest of the system sees it: the control socket and the
// request socket, spoken message by message with the wire format of devices/standin/wire_protocol.h (it
// is the driver's ABI), and the endpoint FIFOs.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/core/unique_fd.h"
#include "platform/devices/standin/wire_protocol.h"

namespace vdm::test::vaudiod {

using platform::stand_in::MessageHeader;
using platform::stand_in::MessageType;

struct Message {
    MessageHeader header;
    std::vector<std::uint8_t> payload;
};

// A connected SOCK_SEQPACKET socket with its messages.
class MessageSocket {
public:
    // Connects to the Unix socket at `path` (of any length); nullptr with errno set on failure.
    static std::unique_ptr<MessageSocket> Connect(const std::filesystem::path& path);
    MessageSocket(const MessageSocket&) = delete;
    MessageSocket& operator=(const MessageSocket&) = delete;

    bool Send(const MessageHeader& header, std::span<const std::uint8_t> payload = {});
    bool SendRaw(std::span<const std::uint8_t> bytes);
    // The next message, or nothing after the time-out or when the driver closed the socket.
    std::optional<Message> Receive(std::chrono::milliseconds timeout);
    // Whether the driver closed its end (waits up to the time-out for it).
    bool ClosedByPeer(std::chrono::milliseconds timeout);

    // Closes the handle the way the platform's control file does (shutdown of the sending side):
    // the driver's notifications still arrive.
    void ShutdownSending();

    void SendRead(std::uint32_t sequence, std::uint32_t bytes);
    void SendWrite(std::uint32_t sequence, std::span<const std::uint8_t> bytes);
    void SendCancel(std::uint32_t sequence);

private:
    explicit MessageSocket(int fd) : fd_(fd) {}
    platform::UniqueFd fd_;
};

// Connects to a device's control socket and takes its openResult; the status in `openStatus`.
std::unique_ptr<MessageSocket> OpenControl(const std::filesystem::path& controlSocket, std::int32_t& openStatus);

// removeDevice on the driver's request socket and its answer.
struct RemovalAnswer {
    bool answered = false;
    std::int32_t status = 0;
    std::uint32_t flags = 0;
    int connectError = 0;  // errno when the socket could not be reached
};
RemovalAnswer RequestRemoval(const std::string& instanceId,
                             std::chrono::milliseconds timeout = std::chrono::milliseconds(20000));

// Samples as the endpoints carry them: 32-bit float, little-endian.
std::vector<std::uint8_t> SampleBytes(std::span<const float> samples);
std::vector<float> Samples(std::span<const std::uint8_t> bytes);
// A recognisable test signal: sample i is (i % 1000 + 1) / 1000 plus `offset`.
std::vector<float> Ramp(std::size_t count, float offset = 0.0f);

// Writes all of `bytes` into the FIFO (opened for writing, blocking); false on failure.
bool WriteFifo(const std::filesystem::path& fifo, std::span<const std::uint8_t> bytes);

// Reads a FIFO for a while: opened without waiting, polled until `bytes` arrived or the time-out.
class FifoReader {
public:
    explicit FifoReader(const std::filesystem::path& fifo);
    FifoReader(const FifoReader&) = delete;
    FifoReader& operator=(const FifoReader&) = delete;
    std::vector<std::uint8_t> Read(std::size_t bytes, std::chrono::milliseconds timeout);

private:
    platform::UniqueFd fd_;
};

}  // namespace vdm::test::vaudiod
