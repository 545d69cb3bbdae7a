/*
 * Passes captured chunks to whatever reads the FIFO, without waiting. Take opens the write end on
 * demand, buffers whole frames and calls Flush, which writes what the FIFO accepts. What is left
 * waits for the loop to report room, which runs Flush again. When the reader leaves, CloseWriter
 * resets everything, and the next Take tries to open anew.
 */
#include "reference/driver/recording_endpoint.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/uio.h>

#include <cerrno>

#include "reference/driver/audio_path.h"
#include "reference/driver/playback_endpoint.h"

namespace vdm::vaudiod {

std::expected<std::unique_ptr<RecordingEndpoint>, std::string> RecordingEndpoint::Create(
    EventLoop& loop, const std::filesystem::path& path) {
    if (auto made = MakeFifo(path); !made) return std::unexpected(made.error());
    return std::unique_ptr<RecordingEndpoint>(new RecordingEndpoint(loop, path));
}

RecordingEndpoint::RecordingEndpoint(EventLoop& loop, std::filesystem::path path)
    : loop_(loop), path_(std::move(path)), pending_(kBufferFrames * kFrameBytes) {}

RecordingEndpoint::~RecordingEndpoint() {
    // Also removes the loop's watch, whose callback holds this object.
    CloseWriter();
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
}

bool RecordingEndpoint::OpenForReader() {
    if (writer_) return true;
    // Succeeds only while a reader has the FIFO open (ENXIO otherwise), and never waits.
    writer_.Reset(open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    if (!writer_) return false;
    // Must match the watch added below, which starts with no interest, or Flush would skip a
    // needed Modify.
    watchingRoom_ = false;
    // Errors and hang-ups (the reader left) are reported whatever the interest.
    token_ = loop_.Add(writer_.Get(), 0, [this](std::uint32_t events) {
        // CloseWriter removes the very watch this callback runs from, so nothing more is done
        // after it.
        if ((events & (EPOLLERR | EPOLLHUP)) != 0) {
            CloseWriter();
            return;
        }
        Flush();
    });
    return true;
}

void RecordingEndpoint::CloseWriter() {
    if (!writer_) return;
    // The watch goes before the descriptor closes, as the system may give the same number to
    // another file.
    loop_.Remove(token_);
    writer_.Reset();
    pending_.Clear();  // a later reader starts at a frame's start
}

void RecordingEndpoint::Take(std::span<const std::uint8_t> chunk) {
    if (!OpenForReader()) {
        framesDropped_ += chunk.size() / kFrameBytes;
        return;
    }
    // Whole frames only, so the stream stays aligned when the buffer is full.
    const std::size_t room = pending_.Free() / kFrameBytes * kFrameBytes;
    const std::size_t taken = pending_.Push(chunk.first(std::min(room, chunk.size())));
    framesDropped_ += (chunk.size() - taken) / kFrameBytes;
    Flush();
}

// A write may end in the middle of a frame. Only the bytes written are discarded, so the next
// write continues at the exact byte and the reader's stream stays aligned.
void RecordingEndpoint::Flush() {
    while (writer_ && pending_.Size() > 0) {
        const auto regions = pending_.DataRegions();
        iovec parts[2] = {{const_cast<std::uint8_t*>(regions[0].data()), regions[0].size()},
                          {const_cast<std::uint8_t*>(regions[1].data()), regions[1].size()}};
        const ssize_t written = writev(writer_.Get(), parts, parts[1].iov_len > 0 ? 2 : 1);
        if (written > 0) {
            pending_.Discard(static_cast<std::size_t>(written));
            continue;
        }
        if (written < 0 && errno == EINTR) continue;
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        CloseWriter();  // EPIPE: the reader left
        return;
    }
    if (!writer_) return;
    // Room is watched only while bytes are pending, since a FIFO with free space is ready for
    // writing all the time and would wake the loop for nothing.
    const bool wantRoom = pending_.Size() > 0;
    if (wantRoom != watchingRoom_) {
        watchingRoom_ = wantRoom;
        loop_.Modify(token_, wantRoom ? std::uint32_t{EPOLLOUT} : 0u);
    }
}

}  // namespace vdm::vaudiod
