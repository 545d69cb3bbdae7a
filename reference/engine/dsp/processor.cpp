/*
 * Runs one channel's chunk through gain, AGC, compressor and limiter in a private work buffer,
 * then copies either that buffer or the untouched input to the output. Control threads only store
 * a preset index or the operate switch; Process picks them up at its next chunk.
 */
#include "reference/engine/dsp/processor.h"

#include <algorithm>
#include <cstring>

#include "reference/engine/dsp/level.h"
#include "reference/engine/presets.h"

namespace vdm::refengine {

Processor::Processor(float sampleRate, uint32_t maxSamples)
    : agc_(sampleRate),
      compressor_(sampleRate),
      limiter_(sampleRate),
      inputMeter_(sampleRate),
      outputMeter_(sampleRate),
      work_(maxSamples, 0.0f) {}

void Processor::SelectPreset(int index) noexcept {
    if (index >= 0 && static_cast<size_t>(index) < Presets().size()) {
        presetIndex_.store(index, std::memory_order_relaxed);
    }
}

// Runs on the audio thread because the stages keep their settings in plain members.
// `appliedPreset_` starts at -1, which no accepted index equals, so the first Process call
// configures the chain.
void Processor::ApplyPreset(int index) noexcept {
    const ProcessingSettings& settings = Presets()[static_cast<size_t>(index)].settings;
    inputGain_ = DbToGain(settings.inputGainDb);
    agc_.Configure(settings);
    compressor_.Configure(settings);
    appliedPreset_ = index;
}

void Processor::Process(const float* input, float* output, uint32_t count) noexcept {
    count = std::min(count, static_cast<uint32_t>(work_.size()));
    const int preset = presetIndex_.load(std::memory_order_relaxed);
    if (preset != appliedPreset_) {
        ApplyPreset(preset);
    }
    // Has to come before the copy below, which overwrites the input when both buffers are the
    // same.
    inputMeter_.Measure(input, count);

    // The chain keeps running in bypass so that switching back finds settled state.
    float* work = work_.data();
    for (uint32_t i = 0; i < count; ++i) {
        work[i] = input[i] * inputGain_;
    }
    agc_.Process(work, count);
    for (uint32_t i = 0; i < count; ++i) {
        work[i] = limiter_.Process(compressor_.Process(work[i]));
    }

    const float* result = operate_.load(std::memory_order_relaxed) ? work : input;
    // In bypass with a shared buffer the samples are already in place.
    if (result != output) {
        std::memmove(output, result, size_t{count} * sizeof(float));
    }
    outputMeter_.Measure(output, count);
    standby_.store(agc_.Standby(), std::memory_order_relaxed);
    agcGainDb_.store(agc_.GainDb(), std::memory_order_relaxed);
}

}  // namespace vdm::refengine
