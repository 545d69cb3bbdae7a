/*
 * Steers a gain towards a target level, one decision per chunk. Process measures the chunk before
 * changing it, updates the gate, moves the gain only while the gate is open, and then ramps the
 * samples to the new gain.
 */
#include "reference/engine/dsp/slow_agc.h"

#include <algorithm>
#include <cmath>

#include "reference/engine/dsp/level.h"
#include "reference/engine/presets.h"

namespace vdm::refengine {
namespace {

constexpr float kGateMs = 100.0f;
constexpr float kLevelMs = 3000.0f;

// A one-pole smoother advanced by a whole chunk at once.
float ChunkCoefficient(float ms, float sampleRate, uint32_t count) {
    // Each sample leaves 1 - c of the distance, so n samples leave (1 - c)^n. For 100 ms and 480
    // samples at 48 kHz the result is about 0.095.
    return 1.0f - std::pow(1.0f - SmoothingCoefficient(ms, sampleRate), static_cast<float>(count));
}

}  // namespace

SlowAgc::SlowAgc(float sampleRate) noexcept : sampleRate_(sampleRate) {}

void SlowAgc::Configure(const ProcessingSettings& settings) noexcept {
    enabled_ = settings.agcEnabled;
    targetDb_ = settings.agcTargetDb;
    rangeDb_ = settings.agcRangeDb;
    speedDbPerSecond_ = settings.agcSpeedDbPerSecond;
    // A preset with a smaller range takes effect on the stored gain at once; the range must not be
    // negative, or the clamp bounds would cross.
    gainDb_ = std::clamp(gainDb_, -rangeDb_, rangeDb_);
}

void SlowAgc::Process(float* samples, uint32_t count) noexcept {
    if (count == 0) {
        return;
    }
    float sum = 0.0f;
    for (uint32_t i = 0; i < count; ++i) {
        sum += samples[i] * samples[i];
    }
    const float chunkMeanSquare = sum / static_cast<float>(count);
    gateMeanSquare_ += ChunkCoefficient(kGateMs, sampleRate_, count) * (chunkMeanSquare - gateMeanSquare_);
    standby_ = PowerToDb(gateMeanSquare_) < kGateThresholdDb;

    if (enabled_ && !standby_) {
        levelMeanSquare_ += ChunkCoefficient(kLevelMs, sampleRate_, count) * (chunkMeanSquare - levelMeanSquare_);
        // The level is measured before the gain, so target -18 dB, level -30 dB and gain 4 dB
        // leave an error of 8 dB. At 2 dB/s, a 10 ms chunk moves only 0.02 dB of that.
        const float errorDb = targetDb_ - PowerToDb(levelMeanSquare_) - gainDb_;
        const float maxStep = speedDbPerSecond_ * static_cast<float>(count) / sampleRate_;
        gainDb_ = std::clamp(gainDb_ + std::clamp(errorDb, -maxStep, maxStep), -rangeDb_, rangeDb_);
    }
    const float target = enabled_ ? DbToGain(gainDb_) : 1.0f;
    const float step = (target - appliedGain_) / static_cast<float>(count);
    for (uint32_t i = 0; i < count; ++i) {
        appliedGain_ += step;
        samples[i] *= appliedGain_;
    }
    // Drops the rounding error that the ramp's additions gathered.
    appliedGain_ = target;
}

}  // namespace vdm::refengine
