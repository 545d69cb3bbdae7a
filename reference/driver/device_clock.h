// The device's 48 kHz sample clock, counted from the device's start. Frame times are computed from
// the start and the frame number, never by adding up periods, so the clock does not drift however
// long it runs.
#pragma once

#include <chrono>
#include <cstdint>

namespace vdm::vaudiod {

inline constexpr std::uint32_t kSampleRate = 48000;
inline constexpr std::uint32_t kFrameBytes = 4;  // mono, 32-bit float

class DeviceClock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    explicit DeviceClock(TimePoint start) : start_(start) {}

    // Frames whose time has come by `now` (0 before the start).
    std::uint64_t FramesBy(TimePoint now) const;
    // The first moment at which `frame` frames have come: FramesBy(TimeOfFrame(n)) == n.
    TimePoint TimeOfFrame(std::uint64_t frame) const;

private:
    TimePoint start_;
};

}  // namespace vdm::vaudiod
