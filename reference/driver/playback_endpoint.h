// The playback endpoint: the FIFO applications play into. The device reads it only while its
// buffer has room, so a player is held back as by a real sound card. The daemon keeps a write end
// of its own open, so the FIFO never reports end of file between two players.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "reference/driver/byte_ring.h"
#include "reference/driver/event_loop.h"
#include "platform/core/unique_fd.h"

namespace vdm::vaudiod {

class PlaybackEndpoint {
public:
    // Makes the FIFO at `path` (mode 0666) and watches it; `onReadable` runs when data waits.
    static std::expected<std::unique_ptr<PlaybackEndpoint>, std::string> Create(EventLoop& loop,
                                                                               const std::filesystem::path& path,
                                                                               std::function<void()> onReadable);
    ~PlaybackEndpoint();
    PlaybackEndpoint(const PlaybackEndpoint&) = delete;
    PlaybackEndpoint& operator=(const PlaybackEndpoint&) = delete;

    // Moves what waits in the FIFO into the free room of `played`; returns the bytes moved.
    std::size_t ReadInto(ByteRing& played);
    // Whether the loop reports waiting data (off while the device's buffer is full).
    void WatchForData(bool watch);

private:
    PlaybackEndpoint(EventLoop& loop, std::filesystem::path path) : loop_(loop), path_(std::move(path)) {}

    EventLoop& loop_;
    std::filesystem::path path_;
    platform::UniqueFd reader_;
    platform::UniqueFd keepOpen_;
    std::uint64_t token_ = 0;
    bool watching_ = true;
};

// Makes a FIFO with mode 0666 at `path`, replacing whatever was there.
std::expected<void, std::string> MakeFifo(const std::filesystem::path& path);

}  // namespace vdm::vaudiod
