/*
 * Creates the FIFO, watches its read end in the event loop and moves waiting bytes into a ring the
 * caller owns. Waiting data makes the loop run the caller's callback; nothing is read until the
 * caller then calls ReadInto. When the ring has no room, the caller can switch the watch off with
 * WatchForData and on again later.
 */
#include "reference/driver/playback_endpoint.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/stat.h>
#include <sys/uio.h>

#include <cerrno>
#include <system_error>

namespace vdm::vaudiod {

std::expected<void, std::string> MakeFifo(const std::filesystem::path& path) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    // mkfifo's mode is cut by the umask (022 turns 0666 into 0644), so chmod sets it again in
    // full.
    if (mkfifo(path.c_str(), 0666) != 0 || chmod(path.c_str(), 0666) != 0) {
        return std::unexpected("cannot make the FIFO " + path.string() + ": " +
                               std::system_category().message(errno));
    }
    return {};
}

std::expected<std::unique_ptr<PlaybackEndpoint>, std::string> PlaybackEndpoint::Create(
    EventLoop& loop, const std::filesystem::path& path, std::function<void()> onReadable) {
    if (auto made = MakeFifo(path); !made) return std::unexpected(made.error());
    std::unique_ptr<PlaybackEndpoint> endpoint(new PlaybackEndpoint(loop, path));
    endpoint->reader_.Reset(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    // The reader must be open first: a non-blocking open for writing fails with ENXIO while the
    // FIFO has no reader.
    if (endpoint->reader_) endpoint->keepOpen_.Reset(open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    if (!endpoint->reader_ || !endpoint->keepOpen_) {
        return std::unexpected("cannot open the FIFO " + path.string() + ": " + std::system_category().message(errno));
    }
    endpoint->token_ = loop.Add(endpoint->reader_.Get(), EPOLLIN, [onReadable = std::move(onReadable)](std::uint32_t) {
        onReadable();
    });
    return endpoint;
}

PlaybackEndpoint::~PlaybackEndpoint() {
    // The watch ends before the members are destroyed, so the loop never holds a closed
    // descriptor.
    loop_.Remove(token_);
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
}

std::size_t PlaybackEndpoint::ReadInto(ByteRing& played) {
    // Free room may wrap round the ring's end, so one readv fills both pieces in order.
    const auto regions = played.FreeRegions();
    iovec parts[2] = {{regions[0].data(), regions[0].size()}, {regions[1].data(), regions[1].size()}};
    if (parts[0].iov_len == 0) return 0;
    for (;;) {
        const ssize_t got = readv(reader_.Get(), parts, parts[1].iov_len > 0 ? 2 : 1);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return 0;  // EAGAIN: nothing waits (end of file cannot happen: we hold a writer)
        played.Commit(static_cast<std::size_t>(got));
        return static_cast<std::size_t>(got);
    }
}

void PlaybackEndpoint::WatchForData(bool watch) {
    if (watch == watching_) return;
    watching_ = watch;
    // With no interest the watch stays registered and its token valid, so switching back needs no
    // new Add.
    loop_.Modify(token_, watch ? std::uint32_t{EPOLLIN} : 0u);
}

}  // namespace vdm::vaudiod
