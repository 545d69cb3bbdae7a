/*
 * Turns chunks of samples into three decibel readings. Measure keeps its running state in plain
 * members that belong to the audio thread and publishes the finished values through relaxed
 * atomics, so Read needs no lock, but its three values may come from different chunks.
 */
#include "reference/engine/dsp/level_meter.h"

#include <cmath>

#include "reference/engine/dsp/level.h"

namespace vdm::refengine {
namespace {

constexpr float kVuIntegrationMs = 300.0f;
constexpr float kPeakHoldSeconds = 2.0f;
constexpr float kPeakFallDbPerSecond = 20.0f;

}  // namespace

LevelMeter::LevelMeter(float sampleRate) noexcept
    : sampleRate_(sampleRate),
      vuCoefficient_(SmoothingCoefficient(kVuIntegrationMs, sampleRate)),
      peakDb_(kLevelFloorDb),
      holdDb_(kLevelFloorDb),
      vuDb_(kLevelFloorDb) {}

void LevelMeter::Measure(const float* samples, uint32_t count) noexcept {
    float chunkPeak = 0.0f;
    float meanSquare = meanSquare_;
    for (uint32_t i = 0; i < count; ++i) {
        const float s = samples[i];
        chunkPeak = std::max(chunkPeak, std::fabs(s));
        meanSquare += vuCoefficient_ * (s * s - meanSquare);
    }
    // Keeps the smoother out of denormals after long silence.
    meanSquare_ = meanSquare < 1e-20f ? 0.0f : meanSquare;

    // Scales the fall by the chunk's length so that the rate does not depend on it: 480 samples at
    // 48 kHz fall by 0.2 dB.
    const float fall = DbToGain(-kPeakFallDbPerSecond * static_cast<float>(count) / sampleRate_);
    peak_ = std::max(chunkPeak, peak_ * fall);
    if (peak_ < 1e-6f) {
        peak_ = 0.0f;
    }
    // An equal peak restarts the hold too, for 96000 samples at 48 kHz.
    if (chunkPeak >= hold_) {
        hold_ = chunkPeak;
        holdSamplesLeft_ = static_cast<uint64_t>(kPeakHoldSeconds * sampleRate_);
    } else if (holdSamplesLeft_ > 0) {
        // The counter is unsigned, so it has to stop at zero instead of wrapping to a huge hold.
        holdSamplesLeft_ = holdSamplesLeft_ > count ? holdSamplesLeft_ - count : 0;
    } else {
        hold_ = peak_;  // released: follows the falling peak until a new one is held
    }

    peakDb_.store(GainToDb(peak_), std::memory_order_relaxed);
    holdDb_.store(GainToDb(hold_), std::memory_order_relaxed);
    vuDb_.store(PowerToDb(meanSquare_), std::memory_order_relaxed);
}

MeterReading LevelMeter::Read() const noexcept {
    return {peakDb_.load(std::memory_order_relaxed), holdDb_.load(std::memory_order_relaxed),
            vuDb_.load(std::memory_order_relaxed)};
}

}  // namespace vdm::refengine
