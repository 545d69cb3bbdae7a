// The audio inside one device, without any descriptor: what applications play into the playback
// endpoint waits in `Played()`; the device clock moves it, frame by frame at 48 kHz, into the
// capture buffer that control-file reads take from (silence for every frame nothing was played
// for). Without a control client the clock still consumes what is played, like a sound card plays
// it out, so players are held to real time. In free-running mode there is no clock: a read takes
// what was played at once and pads it with silence, and only reads consume played audio.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>

#include "reference/driver/byte_ring.h"
#include "reference/driver/device_clock.h"

namespace vdm::vaudiod {

// Half a second of mono float samples: the bound of each buffer.
inline constexpr std::size_t kBufferFrames = kSampleRate / 2;

struct AudioStatistics {
    std::uint64_t framesRead = 0;     // frames handed to control-file reads
    std::uint64_t silentFrames = 0;   // of those, and of the frames consumed, silence for want of playback
    std::uint64_t framesDropped = 0;  // captured frames overwritten before a read took them
    std::uint64_t mixedFrames = 0;    // frames mixed in from PipeWire's sink
    std::uint64_t mixDropped = 0;     // of those offered, dropped: too far ahead, or no room
    std::uint64_t mixXruns = 0;       // times the mixed stream ran dry while flowing, or was cut
};

// The mixed stream starts this far ahead of the clock (silence first): PipeWire hands it over a
// quantum (256 frames) at a time, so the margin takes a quantum's phase and 5 ms of jitter.
inline constexpr std::size_t kMixMarginFrames = kSampleRate / 100;  // 10 ms
// Mixed audio further ahead than the margin and this is dropped (a faster clock feeding it).
inline constexpr std::size_t kMixExcessFrames = kSampleRate / 50;  // 20 ms

class AudioPath {
public:
    using TimePoint = DeviceClock::TimePoint;

    AudioPath(bool freeRun, TimePoint start);

    // Bytes played into the device and not consumed yet; the playback FIFO is read into it.
    ByteRing& Played() noexcept { return played_; }

    // Mixes a stream that arrives at the clock's pace (PipeWire's sink) into the played audio: each
    // call's frames follow the previous call's; a stream that starts, or fell behind the clock at
    // `now`, starts again a jitter margin ahead of it. What is played through the FIFO at the same
    // time is mixed with it.
    void MixPlayed(std::span<const float> samples, TimePoint now);
    // The same for samples whose first one belongs to the clock's frame `frame` (a stream this
    // clock drives): placed the margin after their own frames, whenever they arrive; frames that
    // come after the clock took their place are dropped, so the latency never changes.
    void MixPlayedAt(std::span<const float> samples, std::uint64_t frame, TimePoint now);

    // Lets the clock consume the frames due by `now`. No effect when free-running.
    void Advance(TimePoint now);
    // A control client arrived or left: captured frames are kept for one only while it is there,
    // and a new one starts with an empty capture buffer.
    void StartCapture(TimePoint now);
    void StopCapture(TimePoint now);

    // Whether a read of `frames` can complete now; when not, ReadyAt tells when it can (by the
    // clock, provided it is advanced then).
    bool Ready(std::size_t frames) const noexcept;
    TimePoint ReadyAt(std::size_t frames) const;
    // Fills `out` (whole frames, Ready(out.size() / 4) holding) with the next frames.
    void Take(std::span<std::uint8_t> out);

    bool FreeRunning() const noexcept { return freeRun_; }
    const DeviceClock& Clock() const noexcept { return clock_; }
    const AudioStatistics& Statistics() const noexcept { return statistics_; }

private:
    bool freeRun_;
    DeviceClock clock_;
    std::uint64_t framesConsumed_ = 0;  // by the clock (free-running: by reads), since the start
    bool capturing_ = false;
    std::uint64_t NowFrame(TimePoint now) const;
    void MixAt(std::uint64_t start, std::span<const float> samples);

    std::uint64_t mixEnd_ = 0;  // the clock's frame at which the mixed stream's audio ends
    bool mixedAny_ = false;
    ByteRing played_;
    ByteRing captured_;
    AudioStatistics statistics_;
};

}  // namespace vdm::vaudiod
