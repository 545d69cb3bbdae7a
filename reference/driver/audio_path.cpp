#include "reference/driver/audio_path.h"

#include <algorithm>
#include <cstring>

namespace vdm::vaudiod {

AudioPath::AudioPath(bool freeRun, TimePoint start)
    : freeRun_(freeRun),
      clock_(start),
      played_(kBufferFrames * kFrameBytes),
      captured_(freeRun ? 0 : kBufferFrames * kFrameBytes) {}

void AudioPath::Advance(TimePoint now) {
    if (freeRun_) return;
    const std::uint64_t due = clock_.FramesBy(now) - std::min(clock_.FramesBy(now), framesConsumed_);
    if (due == 0) return;
    framesConsumed_ += due;
    // Whole played frames first; a partial frame at the end waits for the rest of its bytes.
    const std::size_t playedFrames =
        static_cast<std::size_t>(std::min<std::uint64_t>(due, played_.Size() / kFrameBytes));
    const std::uint64_t silent = due - playedFrames;
    if (capturing_) {
        const std::size_t before = captured_.Size();
        std::size_t left = playedFrames * kFrameBytes;
        for (const std::span<const std::uint8_t> region : played_.DataRegions()) {
            const std::size_t part = std::min(region.size(), left);
            captured_.PushOverwriting(region.first(part));
            left -= part;
        }
        captured_.PushZerosOverwriting(static_cast<std::size_t>(
            std::min<std::uint64_t>(silent * kFrameBytes, captured_.Capacity())));
        const std::uint64_t added = due * kFrameBytes;
        const std::uint64_t kept = captured_.Size() - before;
        statistics_.framesDropped += (added - kept) / kFrameBytes;
        statistics_.silentFrames += silent;
    }
    played_.Discard(playedFrames * kFrameBytes);
}

void AudioPath::StartCapture(TimePoint now) {
    Advance(now);
    capturing_ = true;
    captured_.Clear();
}

void AudioPath::StopCapture(TimePoint now) {
    Advance(now);
    capturing_ = false;
    captured_.Clear();
}

bool AudioPath::Ready(std::size_t frames) const noexcept {
    return freeRun_ || captured_.Size() >= frames * kFrameBytes;
}

AudioPath::TimePoint AudioPath::ReadyAt(std::size_t frames) const {
    const std::size_t have = captured_.Size() / kFrameBytes;
    const std::uint64_t missing = frames > have ? frames - have : 0;
    return clock_.TimeOfFrame(framesConsumed_ + missing);
}

void AudioPath::Take(std::span<std::uint8_t> out) {
    const std::size_t frames = out.size() / kFrameBytes;
    statistics_.framesRead += frames;
    if (!freeRun_) {
        captured_.Pop(out);
        return;
    }
    const std::size_t playedFrames = std::min(frames, played_.Size() / kFrameBytes);
    played_.Pop(out.first(playedFrames * kFrameBytes));
    std::memset(out.data() + playedFrames * kFrameBytes, 0, (frames - playedFrames) * kFrameBytes);
    statistics_.silentFrames += frames - playedFrames;
}

}  // namespace vdm::vaudiod
