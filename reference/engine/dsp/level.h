// Level conversions shared by the processing blocks and the meters.
#pragma once

#include <algorithm>
#include <cmath>

namespace vdm::refengine {

// The lowest level the meters report, for silence.
inline constexpr float kLevelFloorDb = -100.0f;

inline float DbToGain(float db) noexcept { return std::pow(10.0f, db / 20.0f); }

inline float GainToDb(float gain) noexcept {
    return gain <= 0.0f ? kLevelFloorDb : std::max(kLevelFloorDb, 20.0f * std::log10(gain));
}

inline float PowerToDb(float meanSquare) noexcept {
    return meanSquare <= 0.0f ? kLevelFloorDb : std::max(kLevelFloorDb, 10.0f * std::log10(meanSquare));
}

// Per-sample coefficient of a one-pole smoother reaching 1 - 1/e after `ms`.
inline float SmoothingCoefficient(float ms, float sampleRate) noexcept {
    return ms <= 0.0f ? 1.0f : 1.0f - std::exp(-1000.0f / (ms * sampleRate));
}

}  // namespace vdm::refengine
