/*
 * Plays the peers of the driver: it exchanges whole messages over Unix sequenced-packet sockets
 * and moves raw sample bytes through FIFOs. The message helpers fill in a header and pass through
 * Send to SendRaw, while replies come back one per Receive call. OpenControl and RequestRemoval
 * build complete exchanges on top of that, connecting first and then waiting for the one reply
 * type they accept. Failures and time-outs are reported in return values, so the calling test
 * decides what they mean.
 */
#include "tests/reference/driver/driver_clients.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <thread>

namespace vdm::test::vaudiod {

namespace {

using Clock = std::chrono::steady_clock;

// Clamped at zero because poll takes a negative time-out as "wait forever". A deadline already
// passed therefore still gives one immediate look.
int RemainingMs(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

}  // namespace

std::unique_ptr<MessageSocket> MessageSocket::Connect(const std::filesystem::path& path) {
    // The interface folders' paths are longer than sun_path: connect through the open folder.
    const int folder = open(path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return nullptr;
    const std::string shortPath = "/proc/self/fd/" + std::to_string(folder) + "/" + path.filename().string();
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, shortPath.c_str(), shortPath.size() + 1);
    const int connected = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    const int error = errno;
    // The folder stays open until connect has returned, since the short path leads through its
    // descriptor. The error number is saved first because close may change errno, and callers such
    // as RequestRemoval read it.
    close(folder);
    if (connected != 0) {
        close(fd);
        errno = error;
        return nullptr;
    }
    return std::unique_ptr<MessageSocket>(new MessageSocket(fd));
}

bool MessageSocket::Send(const MessageHeader& header, std::span<const std::uint8_t> payload) {
    std::vector<std::uint8_t> bytes(sizeof header);
    std::memcpy(bytes.data(), &header, sizeof header);
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return SendRaw(bytes);
}

bool MessageSocket::SendRaw(std::span<const std::uint8_t> bytes) {
    // MSG_NOSIGNAL turns a write to a closed peer into a false result instead of a SIGPIPE that
    // would end the test process.
    return send(fd_.Get(), bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

std::optional<Message> MessageSocket::Receive(std::chrono::milliseconds timeout) {
    pollfd ready{fd_.Get(), POLLIN, 0};
    if (poll(&ready, 1, static_cast<int>(timeout.count())) <= 0) return std::nullopt;
    // One recv takes one whole message, and anything beyond the buffer would be lost. The 16 spare
    // bytes let a payload slightly over the maximum show up with its excess.
    std::vector<std::uint8_t> bytes(sizeof(MessageHeader) + platform::stand_in::kMaximumPayload + 16);
    const ssize_t got = recv(fd_.Get(), bytes.data(), bytes.size(), 0);
    // A closed connection gives 0 here, so it ends in the same empty result as a time-out or a
    // message shorter than a header.
    if (got < static_cast<ssize_t>(sizeof(MessageHeader))) return std::nullopt;
    Message message;
    std::memcpy(&message.header, bytes.data(), sizeof(MessageHeader));
    message.payload.assign(bytes.begin() + sizeof(MessageHeader), bytes.begin() + got);
    return message;
}

// Messages still queued ahead of the close are received and dropped, so take any that matter with
// Receive first. The deadline is fixed once, which keeps a stream of messages from extending the
// wait.
bool MessageSocket::ClosedByPeer(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        pollfd ready{fd_.Get(), POLLIN, 0};
        if (poll(&ready, 1, RemainingMs(deadline)) <= 0) return false;
        std::uint8_t byte[sizeof(MessageHeader) + 16];
        const ssize_t got = recv(fd_.Get(), byte, sizeof byte, MSG_DONTWAIT | MSG_TRUNC);
        if (got == 0 || (got < 0 && errno != EAGAIN)) return true;
    }
}

void MessageSocket::ShutdownSending() { shutdown(fd_.Get(), SHUT_WR); }

void MessageSocket::SendRead(std::uint32_t sequence, std::uint32_t bytes) {
    MessageHeader header;
    header.type = MessageType::read;
    header.sequence = sequence;
    // A read carries no payload: the size field holds the number of bytes wanted.
    header.size = bytes;
    Send(header);
}

void MessageSocket::SendWrite(std::uint32_t sequence, std::span<const std::uint8_t> bytes) {
    MessageHeader header;
    header.type = MessageType::write;
    header.sequence = sequence;
    header.size = static_cast<std::uint32_t>(bytes.size());
    header.payloadBytes = static_cast<std::uint32_t>(bytes.size());
    Send(header, bytes);
}

void MessageSocket::SendCancel(std::uint32_t sequence) {
    MessageHeader header;
    header.type = MessageType::cancel;
    header.sequence = sequence;
    Send(header);
}

// The status stays -1 when the connection fails or the first message is not an openResult.
// Otherwise the socket is returned whatever the status says, so callers must check both.
std::unique_ptr<MessageSocket> OpenControl(const std::filesystem::path& controlSocket, std::int32_t& openStatus) {
    openStatus = -1;
    auto socket = MessageSocket::Connect(controlSocket);
    if (!socket) return nullptr;
    const auto opened = socket->Receive(std::chrono::seconds(10));
    if (!opened || opened->header.type != MessageType::openResult) return nullptr;
    openStatus = opened->header.status;
    return socket;
}

// There are three outcomes: connectError set when the socket was not reached, answered false when
// no removeResult came in time, and answered true with the status and with flags taken from the
// size field.
RemovalAnswer RequestRemoval(const std::string& instanceId, std::chrono::milliseconds timeout) {
    RemovalAnswer answer;
    auto socket = MessageSocket::Connect(platform::stand_in::DriverRequestSocket());
    if (!socket) {
        answer.connectError = errno;
        return answer;
    }
    MessageHeader header;
    header.type = MessageType::removeDevice;
    header.sequence = 7;
    header.payloadBytes = static_cast<std::uint32_t>(instanceId.size());
    socket->Send(header, std::span(reinterpret_cast<const std::uint8_t*>(instanceId.data()), instanceId.size()));
    const auto result = socket->Receive(timeout);
    if (!result || result->header.type != MessageType::removeResult) return answer;
    answer.answered = true;
    answer.status = result->header.status;
    answer.flags = result->header.size;
    return answer;
}

std::vector<std::uint8_t> SampleBytes(std::span<const float> samples) {
    std::vector<std::uint8_t> bytes(samples.size() * 4);
    std::memcpy(bytes.data(), samples.data(), bytes.size());  // the host is little-endian
    return bytes;
}

std::vector<float> Samples(std::span<const std::uint8_t> bytes) {
    // Integer division drops an incomplete sample at the end: 10 bytes give 2 samples.
    std::vector<float> samples(bytes.size() / 4);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 4);
    return samples;
}

std::vector<float> Ramp(std::size_t count, float offset) {
    std::vector<float> samples(count);
    for (std::size_t index = 0; index < count; ++index) {
        // Index 0 gives 0.001, index 999 gives 1.0 and index 1000 starts again at 0.001. Without
        // an offset no sample is zero, so the signal differs from silence throughout.
        samples[index] = static_cast<float>(index % 1000 + 1) / 1000.0f + offset;
    }
    return samples;
}

bool WriteFifo(const std::filesystem::path& fifo, std::span<const std::uint8_t> bytes) {
    // Opening a FIFO for writing blocks until some process has it open for reading.
    const int fd = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::size_t done = 0;
    // A FIFO may accept only part of the data, so the loop goes on from the bytes already written
    // and retries after an interrupting signal.
    while (done < bytes.size()) {
        const ssize_t written = write(fd, bytes.data() + done, bytes.size() - done);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) break;
        done += static_cast<std::size_t>(written);
    }
    close(fd);
    return done == bytes.size();
}

// With O_NONBLOCK, opening for reading succeeds even when there is no writer yet. If the open
// fails, Read returns no data.
FifoReader::FifoReader(const std::filesystem::path& fifo) : fd_(open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) {}

std::vector<std::uint8_t> FifoReader::Read(std::size_t bytes, std::chrono::milliseconds timeout) {
    std::vector<std::uint8_t> data;
    const auto deadline = Clock::now() + timeout;
    while (fd_ && data.size() < bytes && Clock::now() < deadline) {
        pollfd ready{fd_.Get(), POLLIN, 0};
        // Without a writer the FIFO reads as empty (or reports a hang-up): wait a little and look again.
        if (poll(&ready, 1, std::min(RemainingMs(deadline), 20)) < 0) break;
        std::uint8_t buffer[65536];
        // Asking only for what is still missing leaves later bytes in the FIFO for the next call.
        // On a time-out the caller gets the shorter data collected so far.
        const ssize_t got = read(fd_.Get(), buffer, std::min(sizeof buffer, bytes - data.size()));
        if (got > 0) {
            data.insert(data.end(), buffer, buffer + got);
        } else if (got == 0 || (got < 0 && errno == EAGAIN)) {
            // After a writer has hung up, poll returns at once without data, and this pause keeps
            // the loop from spinning.
            if ((ready.revents & POLLIN) == 0 || got == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        } else {
            break;
        }
    }
    return data;
}

}  // namespace vdm::test::vaudiod
