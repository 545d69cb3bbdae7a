/*
 * Generates a sine tone whose level in dB follows a triangle. The phase and the sample position
 * carry over between Fill calls, so blocks of any length join without a jump.
 */
#include "reference/engine/host/test_signal.h"

#include <cmath>
#include <numbers>

namespace vdm::refengine::host {

namespace {
constexpr double kToneHz = 440.0;
}

TestSignal::TestSignal(float sampleRate, float sweepSeconds)
    : sampleRate_(sampleRate), sweepSamples_(sampleRate * sweepSeconds) {}

void TestSignal::Fill(std::span<float> samples) {
    const double step = 2.0 * std::numbers::pi * kToneHz / static_cast<double>(sampleRate_);
    const double period = 2.0 * static_cast<double>(sweepSamples_);
    for (float& sample : samples) {
        // A triangle between 0 and 1 over one sweep up and one down.
        const double at = std::fmod(static_cast<double>(position_++), period) / static_cast<double>(sweepSamples_);
        // At 48000 Hz and 8 s a sweep is 384000 samples; position 576000 gives 1.5, so rise is 0.5
        // and the level -31.5 dB.
        const double rise = at <= 1.0 ? at : 2.0 - at;
        const double db = kLowDb + (kHighDb - kLowDb) * rise;
        sample = static_cast<float>(std::pow(10.0, db / 20.0) * std::sin(phase_));
        phase_ = std::fmod(phase_ + step, 2.0 * std::numbers::pi);
    }
}

}  // namespace vdm::refengine::host
