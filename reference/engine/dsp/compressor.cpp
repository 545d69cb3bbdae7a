/*
 * Reduces the part of the signal's level above a threshold, sample by sample; the envelope carries
 * over when Configure changes the settings.
 */
#include "reference/engine/dsp/compressor.h"

#include <algorithm>
#include <cmath>

#include "reference/engine/dsp/level.h"
#include "reference/engine/presets.h"

namespace vdm::refengine {

void Compressor::Configure(const ProcessingSettings& settings) noexcept {
    thresholdDb_ = settings.compThresholdDb;
    // Ratio 4 gives 0.75, so 12 dB over the threshold is cut by 9 dB and 3 dB remain. A ratio of 1
    // or less gives 0, and Process then applies makeup alone.
    slope_ = settings.compRatio > 1.0f ? 1.0f - 1.0f / settings.compRatio : 0.0f;
    makeup_ = DbToGain(settings.compMakeupDb);
    attack_ = SmoothingCoefficient(settings.compAttackMs, sampleRate_);
    release_ = SmoothingCoefficient(settings.compReleaseMs, sampleRate_);
}

float Compressor::Process(float input) noexcept {
    const float magnitude = std::fabs(input);
    envelope_ += (magnitude > envelope_ ? attack_ : release_) * (magnitude - envelope_);
    // Ends a long decay at zero before it reaches denormals.
    if (envelope_ < 1e-9f) {
        envelope_ = 0.0f;
    }
    if (slope_ <= 0.0f) {
        return input * makeup_;
    }
    const float overDb = GainToDb(envelope_) - thresholdDb_;
    const float reductionDb = overDb > 0.0f ? overDb * slope_ : 0.0f;
    return input * makeup_ * (reductionDb > 0.0f ? DbToGain(-reductionDb) : 1.0f);
}

}  // namespace vdm::refengine
