#include "reference/engine/presets.h"

#include <array>

namespace vdm::refengine {
namespace {

constexpr std::array<Preset, 4> kPresets{{
    // Only the limiter acts: safe for material that is already mastered.
    {"Neutral", {0.0f, false, -18.0f, 0.0f, 0.0f, 0.0f, 1.0f, 10.0f, 200.0f, 0.0f}},
    // Speech: levels out talkers, firm compression.
    {"Voice", {0.0f, true, -20.0f, 12.0f, 1.5f, -24.0f, 3.0f, 5.0f, 150.0f, 4.0f}},
    // Gentle and slow so that dynamics survive.
    {"Music", {0.0f, true, -18.0f, 6.0f, 0.5f, -18.0f, 2.0f, 20.0f, 300.0f, 2.0f}},
    // Dense and loud.
    {"Loud", {2.0f, true, -14.0f, 12.0f, 2.0f, -20.0f, 6.0f, 2.0f, 80.0f, 8.0f}},
}};

}  // namespace

std::span<const Preset> Presets() noexcept { return kPresets; }

int PresetIndex(std::string_view name) noexcept {
    for (size_t i = 0; i < kPresets.size(); ++i) {
        if (kPresets[i].name == name) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

}  // namespace vdm::refengine
