// A look-ahead peak limiter with a fixed ceiling. The gain for each sample is the smoothed minimum
// of the gains every sample in the look-ahead window needs, so no output sample exceeds the
// ceiling and the gain never steps.
#pragma once

#include <array>
#include <cstdint>

namespace vdm::refengine {

class PeakLimiter {
public:
    static constexpr float kCeilingDb = -1.0f;
    static constexpr uint32_t kLookAheadFrames = 96;  // 2 ms at 48 kHz

    explicit PeakLimiter(float sampleRate) noexcept;

    // One sample in, the sample from kLookAheadFrames ago out, limited.
    float Process(float input) noexcept;

    float Ceiling() const noexcept { return ceiling_; }

private:
    static constexpr uint32_t kWindow = kLookAheadFrames + 1;

    float ceiling_;
    float releaseCoefficient_;
    float release_ = 1.0f;
    double boxSum_ = kWindow;
    uint32_t position_ = 0;
    std::array<float, kWindow> delay_{};
    std::array<float, kWindow> needed_{};
    std::array<float, kWindow> box_{};
};

}  // namespace vdm::refengine
