// A level meter: peak (instant attack, falling 20 dB/s), peak hold (the highest peak, held for 2 s)
// and VU (RMS with 300 ms integration). Written by the audio thread, read from any thread.
#pragma once

#include <atomic>
#include <cstdint>

namespace vdm::refengine {

struct MeterReading {
    float peakDb;
    float peakHoldDb;
    float vuDb;
};

class LevelMeter {
public:
    explicit LevelMeter(float sampleRate) noexcept;

    // Audio thread only.
    void Measure(const float* samples, uint32_t count) noexcept;

    // Any thread.
    MeterReading Read() const noexcept;

private:
    float sampleRate_;
    float vuCoefficient_;
    float meanSquare_ = 0.0f;
    float peak_ = 0.0f;
    float hold_ = 0.0f;
    uint64_t holdSamplesLeft_ = 0;
    std::atomic<float> peakDb_;
    std::atomic<float> holdDb_;
    std::atomic<float> vuDb_;
};

}  // namespace vdm::refengine
