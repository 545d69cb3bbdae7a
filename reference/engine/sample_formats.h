// Sample format codes 1..8 and the conversions between them and the engine's 32-bit float samples.
// Integer formats are full scale at +/-1.0 (scaled by 2^(bits-1)) and clip outside it; NaN becomes 0.
#pragma once

#include <cstdint>
#include <string_view>

namespace vdm::refengine {

// Bytes per sample, 0 for an unknown code.
uint32_t BytesPerSample(int32_t format) noexcept;
// "S16LE" ... "S32BE"; null for an unknown code.
const char* FormatName(int32_t format) noexcept;
// The code for a name (ASCII case ignored); 0 when unknown.
int32_t FormatFromName(std::string_view name) noexcept;

// `count` samples; unknown codes write silence (From) or nothing (To).
void ConvertFrom(const void* source, float* destination, uint32_t count, int32_t format) noexcept;
void ConvertTo(const float* source, void* destination, uint32_t count, int32_t format) noexcept;

}  // namespace vdm::refengine
