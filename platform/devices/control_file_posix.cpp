#include "platform/devices/control_file.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>
#include "platform/core/thread_start.h"
#include <utility>

#include "platform/devices/standin/wire_protocol.h"
#include "platform/core/system_error.h"
#include "platform/core/text.h"
#include "platform/core/thread.h"
#include "platform/core/unique_fd.h"
#include "platform/posix/unix_socket.h"

namespace vdm::platform {
namespace {

using stand_in::MessageHeader;
using stand_in::MessageType;

// How long opening waits for the driver's openResult.
constexpr int kOpenAnswerTimeoutMs = 30000;

// The socket behind "<symbolic link>\Control": the link names the interface's folder in its
// class folder, and its last "#{...}" is the class.
std::optional<std::filesystem::path> SocketPathOf(const std::string& path) {
    const std::string_view suffix = stand_in::kControlSuffix;
    if (path.size() <= suffix.size() || !EndsWithIgnoringAsciiCase(path, suffix)) return std::nullopt;
    const std::string link = path.substr(0, path.size() - suffix.size());
    if (link.find('/') != std::string::npos || link == "." || link == ".." || link.starts_with('.'))
        return std::nullopt;
    const std::size_t hash = link.rfind('#');
    if (hash == std::string::npos) return std::nullopt;
    const std::optional<Guid> interfaceClass = ParseGuid(std::string_view(link).substr(hash + 1));
    if (!interfaceClass) return std::nullopt;
    return stand_in::InterfaceClassFolder(*interfaceClass) / link / stand_in::kControlSocketName;
}

SystemError OpenStatusFromErrno(int error) {
    switch (error) {
        case ENOENT:
        case ENOTDIR:
        case ECONNREFUSED:
        case ENAMETOOLONG:
            return kErrorFileNotFound;
        case EACCES:
        case EPERM:
            return kErrorAccessDenied;
        case EMFILE:
        case ENFILE:
            return kErrorTooManyOpenFiles;
        case ENOMEM:
        case ENOBUFS:
            return kErrorNotEnoughMemory;
        default:
            return kErrorGenFailure;
    }
}

bool SendAll(int socket, const MessageHeader& header, std::span<const std::uint8_t> payload) {
    iovec parts[2] = {{const_cast<MessageHeader*>(&header), sizeof header},
                      {const_cast<std::uint8_t*>(payload.data()), payload.size()}};
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = payload.empty() ? 1 : 2;
    for (;;) {
        if (sendmsg(socket, &message, MSG_NOSIGNAL) >= 0) return true;
        if (errno != EINTR) return false;
    }
}

// What the file and its reader thread share; the thread keeps it alive while it runs.
struct Shared {
    UniqueFd socket;
    UniqueFd stop;  // eventfd: readable once the file's end asks the reader to go

    // The transfer, under `mutex`. The reader lands a read's bytes in `bytes` while it holds the
    // mutex, so a transfer cancelled under the mutex is never written to afterwards.
    std::mutex mutex;
    bool started = false;
    bool pending = false;
    std::uint32_t sequence = 0;
    std::uint32_t nextSequence = 1;
    TransferDirection direction = TransferDirection::read;
    std::span<std::uint8_t> bytes;
    ManualResetEvent* done = nullptr;
    SystemResult<std::uint32_t> result{0u};
    bool closed = false;    // the handle was closed
    bool peerGone = false;  // the driver closed the socket

    // Sends in the order the requests were made: a cancel always follows its request.
    std::mutex sendMutex;

    // The handle callback, under `callbackMutex`. It runs outside the mutex, on the reader thread.
    std::mutex callbackMutex;
    std::condition_variable callbackIdle;
    std::shared_ptr<ControlFile::HandleCallback> callback;
    bool callbackRunning = false;
    std::atomic<bool> stopping{false};

    // Removal as the notifications told it, to finish it when the socket ends (reader thread only).
    bool removalQueried = false;
    bool removalReported = false;

    Shared(UniqueFd socketFd, UniqueFd stopFd) : socket(std::move(socketFd)), stop(std::move(stopFd)) {}

    void Finish(SystemResult<std::uint32_t> outcome) {
        result = outcome;
        pending = false;
        done->Set();
    }
};

void Notify(Shared& shared, HandleEvent event) {
    std::shared_ptr<ControlFile::HandleCallback> callback;
    {
        const std::lock_guard lock(shared.callbackMutex);
        if (shared.stopping.load() || !shared.callback) return;
        callback = shared.callback;
        shared.callbackRunning = true;
    }
    (*callback)(event);
    {
        const std::lock_guard lock(shared.callbackMutex);
        shared.callbackRunning = false;
    }
    shared.callbackIdle.notify_all();
}

// Drops the next message (its remainder goes with it: the socket keeps message boundaries).
void Discard(int socket) {
    MessageHeader scratch;
    while (recv(socket, &scratch, sizeof scratch, MSG_DONTWAIT) < 0 && errno == EINTR) {
    }
}

void Complete(Shared& shared, const MessageHeader& header) {
    const std::lock_guard lock(shared.mutex);
    if (!shared.pending || header.sequence != shared.sequence) {
        Discard(shared.socket.Get());  // a cancelled transfer's late answer
        return;
    }
    if (shared.direction == TransferDirection::write || header.status != kErrorSuccess) {
        Discard(shared.socket.Get());
        if (header.status != kErrorSuccess) {
            shared.Finish(std::unexpected(header.status));
        } else {
            shared.Finish(header.size);
        }
        return;
    }
    // The payload goes straight into the caller's buffer.
    MessageHeader received;
    iovec parts[2] = {{&received, sizeof received}, {shared.bytes.data(), shared.bytes.size()}};
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = 2;
    ssize_t got;
    do {
        got = recvmsg(shared.socket.Get(), &message, MSG_DONTWAIT);
    } while (got < 0 && errno == EINTR);
    if (got < static_cast<ssize_t>(sizeof received) || (message.msg_flags & MSG_TRUNC) != 0) {
        // More bytes than asked for, or none: the driver broke the protocol.
        shared.Finish(std::unexpected(kErrorGenFailure));
        return;
    }
    shared.Finish(static_cast<std::uint32_t>(static_cast<std::size_t>(got) - sizeof received));
}

void PeerGone(Shared& shared) {
    {
        const std::lock_guard lock(shared.mutex);
        shared.peerGone = true;
        if (shared.pending) shared.Finish(std::unexpected(kErrorDevNotExist));
    }
    // The driver let go of a handle it asked to close and no one vetoed: the device is gone.
    if (shared.removalQueried && !shared.removalReported) Notify(shared, HandleEvent::removeComplete);
}

void Read(const std::shared_ptr<Shared>& shared) {
    // The reader completes the transfers an audio thread waits for, and holds the transfer's mutex
    // that thread takes: at an ordinary priority a busy machine would delay every chunk by a time
    // slice, and the audio thread would wait behind it. Where the system refuses, it runs as it is.
    static_cast<void>(SetCurrentThreadPriority(ThreadPriority::timeCritical));
    SetCurrentThreadName(kControlFileReaderName);
    const int socket = shared->socket.Get();
    for (;;) {
        pollfd ready[2] = {{shared->stop.Get(), POLLIN, 0}, {socket, POLLIN, 0}};
        if (poll(ready, 2, -1) < 0) {
            if (errno == EINTR) continue;
            PeerGone(*shared);
            return;
        }
        if ((ready[0].revents & POLLIN) != 0) return;
        if (ready[1].revents == 0) continue;
        MessageHeader header;
        const ssize_t got = recv(socket, &header, sizeof header, MSG_PEEK | MSG_DONTWAIT);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (got <= 0) {
            PeerGone(*shared);
            return;
        }
        if (static_cast<std::size_t>(got) < sizeof header || header.magic != stand_in::kMagic) {
            Discard(socket);
            continue;
        }
        switch (header.type) {
            case MessageType::completion:
                Complete(*shared, header);
                break;
            case MessageType::notification: {
                Discard(socket);
                const auto event = static_cast<HandleEvent>(header.status);
                if (event == HandleEvent::queryRemove) {
                    shared->removalQueried = true;
                    shared->removalReported = false;
                } else if (event == HandleEvent::queryRemoveFailed) {
                    shared->removalQueried = false;
                } else if (event == HandleEvent::removePending || event == HandleEvent::removeComplete) {
                    shared->removalReported = true;
                }
                Notify(*shared, event);
                break;
            }
            default:
                Discard(socket);
                break;
        }
    }
}

class SocketControlFile final : public ControlFile {
public:
    explicit SocketControlFile(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {
        reader_ = Thread([shared = shared_] { Read(shared); });
    }

    ~SocketControlFile() override {
        Close();
        UnregisterHandleNotification();
        shared_->stopping.store(true);
        const std::uint64_t one = 1;
        while (write(shared_->stop.Get(), &one, sizeof one) < 0 && errno == EINTR) {
        }
        // From the handle callback the reader can not be waited for: it stops by itself once the
        // callback returns.
        if (reader_.IsCurrent()) {
            reader_.Detach();
        } else {
            reader_.Join();
        }
    }

    SystemResult<void> StartTransfer(TransferDirection direction, std::span<std::uint8_t> bytes,
                                     ManualResetEvent& done) override {
        if (bytes.size() > stand_in::kMaximumPayload) return std::unexpected(kErrorInvalidParameter);
        const std::lock_guard sending(shared_->sendMutex);
        MessageHeader request;
        {
            const std::lock_guard lock(shared_->mutex);
            if (shared_->closed) return std::unexpected(kErrorInvalidHandle);
            if (shared_->peerGone) return std::unexpected(kErrorDevNotExist);
            if (shared_->pending) return std::unexpected(kErrorBusy);
            shared_->started = true;
            shared_->pending = true;
            shared_->sequence = shared_->nextSequence++;
            shared_->direction = direction;
            shared_->bytes = bytes;
            shared_->done = &done;
            shared_->result = std::unexpected(kErrorIoIncomplete);
            request.type = direction == TransferDirection::read ? MessageType::read : MessageType::write;
            request.sequence = shared_->sequence;
            request.size = static_cast<std::uint32_t>(bytes.size());
            request.payloadBytes = direction == TransferDirection::write ? request.size : 0;
        }
        const std::span<const std::uint8_t> payload = direction == TransferDirection::write
                                                          ? std::span<const std::uint8_t>(bytes)
                                                          : std::span<const std::uint8_t>();
        if (SendAll(shared_->socket.Get(), request, payload)) return {};
        const std::lock_guard lock(shared_->mutex);
        // Not sent: the transfer never started (unless the reader already failed it).
        if (shared_->pending && shared_->sequence == request.sequence) shared_->pending = false;
        return std::unexpected(kErrorDevNotExist);
    }

    SystemResult<std::uint32_t> TransferResult() override {
        ManualResetEvent* done = nullptr;
        {
            const std::lock_guard lock(shared_->mutex);
            if (!shared_->started) return std::unexpected(kErrorInvalidParameter);
            done = shared_->done;
        }
        while (!done->Wait(std::chrono::hours(1))) {
        }
        const std::lock_guard lock(shared_->mutex);
        if (shared_->pending) return std::unexpected(kErrorIoIncomplete);  // the event was set by someone else
        return shared_->result;
    }

    void CancelAll() override {
        MessageHeader cancel;
        cancel.type = MessageType::cancel;
        {
            const std::lock_guard lock(shared_->mutex);
            if (!shared_->pending) return;
            cancel.sequence = shared_->sequence;
            shared_->Finish(std::unexpected(kErrorOperationAborted));
        }
        const std::lock_guard sending(shared_->sendMutex);
        SendAll(shared_->socket.Get(), cancel, {});
    }

    void Close() override {
        CancelAll();
        {
            const std::lock_guard lock(shared_->mutex);
            if (shared_->closed) return;
            shared_->closed = true;
        }
        // The driver reads the end of the stream as the handle's close; notifications still come.
        const std::lock_guard sending(shared_->sendMutex);
        shutdown(shared_->socket.Get(), SHUT_WR);
    }

    std::expected<void, std::uint32_t> RegisterHandleNotification(HandleCallback callback) override {
        if (!callback) return std::unexpected(kCrInvalidPointer);
        auto shared = std::make_shared<HandleCallback>(std::move(callback));
        const std::lock_guard lock(shared_->callbackMutex);
        shared_->callback = std::move(shared);
        return {};
    }

    void UnregisterHandleNotification() override {
        std::unique_lock lock(shared_->callbackMutex);
        shared_->callback.reset();
        // A callback under way finishes first, unless this is it.
        if (!reader_.IsCurrent()) {
            shared_->callbackIdle.wait(lock, [this] { return !shared_->callbackRunning; });
        }
    }

private:
    std::shared_ptr<Shared> shared_;
    Thread reader_;
};

}  // namespace

SystemResult<std::unique_ptr<ControlFile>> ControlFile::Open(const std::string& path) {
    const std::optional<std::filesystem::path> socketPath = SocketPathOf(path);
    if (!socketPath) return std::unexpected(kErrorFileNotFound);
    const auto connected = unix_socket::Connect(*socketPath);
    if (!connected) return std::unexpected(OpenStatusFromErrno(connected.error()));
    UniqueFd socket(*connected);

    // The driver answers first: the file is ours, or another handle has it.
    pollfd ready{socket.Get(), POLLIN, 0};
    int polled;
    do {
        polled = poll(&ready, 1, kOpenAnswerTimeoutMs);
    } while (polled < 0 && errno == EINTR);
    if (polled <= 0) return std::unexpected(polled == 0 ? kErrorTimeout : OpenStatusFromErrno(errno));
    MessageHeader answer;
    ssize_t got;
    do {
        got = recv(socket.Get(), &answer, sizeof answer, 0);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) return std::unexpected(kErrorFileNotFound);  // the device went away meanwhile
    if (static_cast<std::size_t>(got) < sizeof answer || answer.magic != stand_in::kMagic ||
        answer.type != MessageType::openResult) {
        return std::unexpected(kErrorGenFailure);
    }
    if (answer.status != kErrorSuccess) return std::unexpected(answer.status);

    UniqueFd stop(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (!stop) return std::unexpected(OpenStatusFromErrno(errno));
    auto shared = std::make_shared<Shared>(std::move(socket), std::move(stop));
    try {
        return std::make_unique<SocketControlFile>(std::move(shared));
    } catch (const std::system_error&) {
        return std::unexpected(kErrorNotEnoughMemory);  // no thread for the reader
    }
}

}  // namespace vdm::platform
