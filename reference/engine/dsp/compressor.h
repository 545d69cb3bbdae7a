// A feed-forward compressor: threshold and ratio on a peak envelope with attack and release,
// then makeup gain.
#pragma once

namespace vdm::refengine {

struct ProcessingSettings;

class Compressor {
public:
    explicit Compressor(float sampleRate) noexcept : sampleRate_(sampleRate) {}

    void Configure(const ProcessingSettings& settings) noexcept;
    float Process(float input) noexcept;

private:
    float sampleRate_;
    float thresholdDb_ = 0.0f;
    float slope_ = 0.0f;  // 1 - 1/ratio
    float makeup_ = 1.0f;
    float attack_ = 1.0f;
    float release_ = 1.0f;
    float envelope_ = 0.0f;
};

}  // namespace vdm::refengine
