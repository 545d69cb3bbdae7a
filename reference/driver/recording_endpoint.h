// The recording endpoint: the FIFO applications record from. What the control client writes goes
// on to the FIFO without ever blocking the device: through a buffer of half a second while a
// reader is there, and nowhere when none is (the chunk is dropped, as a sound card's capture runs
// whether anyone records or not).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "reference/driver/byte_ring.h"
#include "reference/driver/event_loop.h"
#include "platform/core/unique_fd.h"

namespace vdm::vaudiod {

class RecordingEndpoint {
public:
    static std::expected<std::unique_ptr<RecordingEndpoint>, std::string> Create(EventLoop& loop,
                                                                                const std::filesystem::path& path);
    ~RecordingEndpoint();
    RecordingEndpoint(const RecordingEndpoint&) = delete;
    RecordingEndpoint& operator=(const RecordingEndpoint&) = delete;

    // Takes a chunk of whole frames for the recording side.
    void Take(std::span<const std::uint8_t> chunk);

    std::uint64_t FramesDropped() const noexcept { return framesDropped_; }

private:
    RecordingEndpoint(EventLoop& loop, std::filesystem::path path);
    bool OpenForReader();
    void Flush();
    void CloseWriter();

    EventLoop& loop_;
    std::filesystem::path path_;
    ByteRing pending_;
    platform::UniqueFd writer_;
    std::uint64_t token_ = 0;
    bool watchingRoom_ = false;
    std::uint64_t framesDropped_ = 0;
};

}  // namespace vdm::vaudiod
