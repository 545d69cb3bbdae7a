#include "reference/engine/dsp/peak_limiter.h"

#include <algorithm>
#include <cmath>

#include "reference/engine/dsp/level.h"

namespace vdm::refengine {
namespace {

constexpr float kReleaseMs = 80.0f;

}  // namespace

PeakLimiter::PeakLimiter(float sampleRate) noexcept
    : ceiling_(DbToGain(kCeilingDb)), releaseCoefficient_(SmoothingCoefficient(kReleaseMs, sampleRate)) {
    needed_.fill(1.0f);
    box_.fill(1.0f);
}

float PeakLimiter::Process(float input) noexcept {
    const float magnitude = std::fabs(input);
    needed_[position_] = magnitude > ceiling_ ? ceiling_ / magnitude : 1.0f;
    // Every window that holds the sample leaving the delay line includes its own need, so the
    // average of the window minima below stays at or under that need.
    const float windowMinimum = *std::min_element(needed_.begin(), needed_.end());
    release_ = std::min(windowMinimum, release_ + releaseCoefficient_ * (1.0f - release_));

    boxSum_ += static_cast<double>(release_) - static_cast<double>(box_[position_]);
    box_[position_] = release_;
    const float gain = static_cast<float>(boxSum_ / kWindow);

    // The slot being overwritten holds the input of kLookAheadFrames samples ago.
    const float delayed = delay_[(position_ + 1u) % kWindow];
    delay_[position_] = input;
    position_ = (position_ + 1u) % kWindow;

    // Rounding of the running sum must not let a sample through.
    return std::clamp(delayed * gain, -ceiling_, ceiling_);
}

}  // namespace vdm::refengine
