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

std::uint64_t AudioPath::NowFrame(TimePoint now) const {
    return freeRun_ ? framesConsumed_ : std::max(clock_.FramesBy(now), framesConsumed_);
}

void AudioPath::MixPlayed(std::span<const float> samples, TimePoint now) {
    if (samples.empty()) return;
    // Positions are the clock's frame numbers; the played audio's first byte is framesConsumed_.
    const std::uint64_t nowFrame = NowFrame(now);
    std::uint64_t start = mixEnd_;
    if (!mixedAny_ || mixEnd_ < nowFrame) {
        // Behind the clock: a short gap is the stream running dry, a long one the stream pausing.
        // Either way it starts again a margin ahead of the clock.
        constexpr std::uint64_t kPause = kSampleRate / 10;
        if (mixedAny_ && nowFrame - mixEnd_ < kPause) ++statistics_.mixXruns;
        start = nowFrame + kMixMarginFrames;
    } else if (mixEnd_ - nowFrame > kMixMarginFrames + kMixExcessFrames) {
        statistics_.mixDropped += samples.size();
        ++statistics_.mixXruns;
        return;
    }
    MixAt(start, samples);
}

void AudioPath::MixPlayedAt(std::span<const float> samples, std::uint64_t frame, TimePoint now) {
    if (samples.empty()) return;
    std::uint64_t start = frame + kMixMarginFrames;
    if (start > NowFrame(now) + kMixMarginFrames + kMixExcessFrames) {
        // Not this clock's frames after all (the stream's time changed under it): by arrival.
        MixPlayed(samples, now);
        return;
    }
    // Frames whose place the clock has already taken came too late: dropped, the rest in place.
    if (start < framesConsumed_) {
        const auto late = static_cast<std::size_t>(std::min<std::uint64_t>(framesConsumed_ - start, samples.size()));
        statistics_.mixDropped += late;
        ++statistics_.mixXruns;
        samples = samples.subspan(late);
        start += late;
    }
    MixAt(start, samples);
}

void AudioPath::MixAt(std::uint64_t start, std::span<const float> samples) {
    if (samples.empty()) return;
    const auto offset = static_cast<std::size_t>(start - framesConsumed_);
    const std::size_t have = played_.Size() / kFrameBytes;
    if (have < offset) played_.PushZerosOverwriting(std::min(played_.Free() / kFrameBytes, offset - have) * kFrameBytes);
    const std::size_t whole = played_.Size() / kFrameBytes;
    const std::size_t overlap = whole > offset ? std::min(whole - offset, samples.size()) : 0;
    played_.AddFloats(offset * kFrameBytes, samples.first(overlap));
    std::size_t appended = 0;
    // The rest goes after the data, only after whole frames, so the FIFO's stream stays aligned.
    if (overlap < samples.size() && played_.Size() == (offset + overlap) * kFrameBytes) {
        const std::span<const float> rest = samples.subspan(overlap);
        appended = std::min(played_.Free() / kFrameBytes, rest.size());
        played_.Push(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(rest.data()),
                                                   appended * kFrameBytes));
    }
    const std::size_t mixed = overlap + appended;
    statistics_.mixedFrames += mixed;
    statistics_.mixDropped += samples.size() - mixed;
    mixEnd_ = start + mixed;
    mixedAny_ = true;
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
    framesConsumed_ += frames;  // free-running: reads are the clock
    std::memset(out.data() + playedFrames * kFrameBytes, 0, (frames - playedFrames) * kFrameBytes);
    statistics_.silentFrames += frames - playedFrames;
}

}  // namespace vdm::vaudiod
