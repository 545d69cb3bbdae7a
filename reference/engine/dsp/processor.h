// The processing chain of one channel: input gain, slow AGC, compressor, look-ahead limiter, with
// meters on input and output. Settings arrive from other threads through atomics (a preset index
// and the operate switch), so Process takes no lock and allocates nothing.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "reference/engine/dsp/compressor.h"
#include "reference/engine/dsp/level_meter.h"
#include "reference/engine/dsp/peak_limiter.h"
#include "reference/engine/dsp/slow_agc.h"

namespace vdm::refengine {

class Processor {
public:
    // `maxSamples` bounds every later Process call.
    Processor(float sampleRate, uint32_t maxSamples);

    // Any thread. An index outside the preset table is ignored.
    void SelectPreset(int index) noexcept;
    int PresetIndex() const noexcept { return presetIndex_.load(std::memory_order_relaxed); }
    // false: the output is the input, bit for bit.
    void SetOperate(bool operate) noexcept { operate_.store(operate, std::memory_order_relaxed); }
    bool Operate() const noexcept { return operate_.load(std::memory_order_relaxed); }

    // Audio thread. `input` and `output` may be the same buffer; count <= maxSamples.
    void Process(const float* input, float* output, uint32_t count) noexcept;

    // Any thread.
    MeterReading InputMeter() const noexcept { return inputMeter_.Read(); }
    MeterReading OutputMeter() const noexcept { return outputMeter_.Read(); }
    bool Standby() const noexcept { return standby_.load(std::memory_order_relaxed); }
    float AgcGainDb() const noexcept { return agcGainDb_.load(std::memory_order_relaxed); }
    // Frames between input and output: the limiter's look-ahead, none in bypass.
    uint32_t LatencyFrames() const noexcept { return Operate() ? PeakLimiter::kLookAheadFrames : 0u; }

private:
    void ApplyPreset(int index) noexcept;

    std::atomic<int> presetIndex_{0};
    std::atomic<bool> operate_{true};
    std::atomic<bool> standby_{true};
    std::atomic<float> agcGainDb_{0.0f};

    // Audio thread state.
    int appliedPreset_ = -1;
    float inputGain_ = 1.0f;
    SlowAgc agc_;
    Compressor compressor_;
    PeakLimiter limiter_;
    LevelMeter inputMeter_;
    LevelMeter outputMeter_;
    std::vector<float> work_;
};

}  // namespace vdm::refengine
