// A slow, gated automatic gain control. It follows the long-term RMS level towards a target at a
// limited speed and freezes while the input is below the gate threshold ("standby"), so pauses and
// silence never pump the gain up.
#pragma once

#include <cstdint>

namespace vdm::refengine {

struct ProcessingSettings;

class SlowAgc {
public:
    static constexpr float kGateThresholdDb = -45.0f;

    explicit SlowAgc(float sampleRate) noexcept;

    void Configure(const ProcessingSettings& settings) noexcept;

    // Measures one chunk and applies the gain to it in place, ramping from the previous gain.
    void Process(float* samples, uint32_t count) noexcept;

    bool Standby() const noexcept { return standby_; }
    float GainDb() const noexcept { return gainDb_; }

private:
    float sampleRate_;
    bool enabled_ = false;
    float targetDb_ = -18.0f;
    float rangeDb_ = 0.0f;
    float speedDbPerSecond_ = 0.0f;
    float gateMeanSquare_ = 0.0f;   // ~100 ms, decides the gate
    float levelMeanSquare_ = 0.0f;  // ~3 s, steers the gain
    float gainDb_ = 0.0f;
    float appliedGain_ = 1.0f;
    bool standby_ = true;
};

}  // namespace vdm::refengine
