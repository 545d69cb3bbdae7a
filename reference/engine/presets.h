// The named processing presets. The table is constant, so the audio thread can read an entry
// chosen by index without locks.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace vdm::refengine {

struct ProcessingSettings {
    float inputGainDb;
    bool agcEnabled;
    float agcTargetDb;      // RMS level the slow AGC steers towards
    float agcRangeDb;       // the AGC's gain stays within +/- this
    float agcSpeedDbPerSecond;
    float compThresholdDb;
    float compRatio;        // 1 = no compression
    float compAttackMs;
    float compReleaseMs;
    float compMakeupDb;
};

struct Preset {
    std::string_view name;
    ProcessingSettings settings;
};

std::span<const Preset> Presets() noexcept;
// The index of a preset by exact name, or -1.
int PresetIndex(std::string_view name) noexcept;
// The preset a new instance starts with.
inline constexpr std::string_view kDefaultPreset = "Neutral";

}  // namespace vdm::refengine
