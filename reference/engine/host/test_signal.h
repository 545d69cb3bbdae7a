// The host's test signal: a tone whose level sweeps slowly up and down, so that every meter moves
// and the input gate opens and closes.
#pragma once

#include <cstdint>
#include <span>

namespace vdm::refengine::host {

class TestSignal {
public:
    // The level goes from kLowDb to kHighDb and back in `sweepSeconds` each way.
    static constexpr float kLowDb = -60.0f;
    static constexpr float kHighDb = -3.0f;

    explicit TestSignal(float sampleRate, float sweepSeconds = 8.0f);
    void Fill(std::span<float> samples);

private:
    float sampleRate_;
    float sweepSamples_;
    double phase_ = 0.0;
    uint64_t position_ = 0;
};

}  // namespace vdm::refengine::host
