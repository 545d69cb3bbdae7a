/*
 * Converts packed integer and float samples of eight formats to native floats and back. Both
 * directions look the format up in one table and go through a 32-bit raw value per sample: reading
 * assembles the bytes, sign-extends and scales, writing scales, clips and splits into bytes.
 * Little-endian float on a little-endian machine skips this and is copied as a block. No state is
 * kept, and both buffers must hold count samples.
 */
#include "reference/engine/sample_formats.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>

#include "platform/core/text.h"

namespace vdm::refengine {
namespace {

struct FormatInfo {
    const char* name;
    uint32_t bytes;
    bool bigEndian;
    bool isFloat;
};

// A format code is its position here plus one, so the order is part of the interface: S24LE at
// index 2 is code 3. ConvertFrom and ConvertTo also test for code 5, F32LE, by number.
constexpr std::array<FormatInfo, 8> kFormats{{
    {"S16LE", 2, false, false},
    {"S16BE", 2, true, false},
    {"S24LE", 3, false, false},
    {"S24BE", 3, true, false},
    {"F32LE", 4, false, true},
    {"F32BE", 4, true, true},
    {"S32LE", 4, false, false},
    {"S32BE", 4, true, false},
}};

const FormatInfo* Info(int32_t format) noexcept {
    if (format < 1 || format > 8) {
        return nullptr;
    }
    return &kFormats[static_cast<size_t>(format - 1)];
}

uint32_t ReadBytes(const unsigned char* p, uint32_t bytes, bool bigEndian) noexcept {
    uint32_t value = 0;
    for (uint32_t i = 0; i < bytes; ++i) {
        const uint32_t shift = bigEndian ? 8u * (bytes - 1u - i) : 8u * i;
        value |= static_cast<uint32_t>(p[i]) << shift;
    }
    return value;
}

void WriteBytes(unsigned char* p, uint32_t value, uint32_t bytes, bool bigEndian) noexcept {
    for (uint32_t i = 0; i < bytes; ++i) {
        const uint32_t shift = bigEndian ? 8u * (bytes - 1u - i) : 8u * i;
        p[i] = static_cast<unsigned char>((value >> shift) & 0xFFu);
    }
}

// Two's complement of `bits` bits → signed value.
int32_t SignExtend(uint32_t value, uint32_t bits) noexcept {
    const uint32_t signBit = 1u << (bits - 1u);
    // For 24 bits, 0xFFFFFF has bit 23 set, so the upper eight bits are filled and the result is
    // -1. At 32 bits there is nothing to fill, and 1u << 32 would be undefined.
    if (bits < 32u && (value & signBit) != 0u) {
        value |= ~((1u << bits) - 1u);
    }
    return std::bit_cast<int32_t>(value);
}

// Scaled, rounded and clipped to the signed range of `bits`; double keeps 32-bit precision.
int32_t ToInteger(float sample, uint32_t bits) noexcept {
    // A NaN would pass through the clamp and make the cast undefined.
    if (std::isnan(sample)) {
        return 0;
    }
    const double scale = std::ldexp(1.0, static_cast<int>(bits) - 1);
    const double scaled = std::nearbyint(static_cast<double>(sample) * scale);
    // With 16 bits the scale is 32768: 0.5 gives 16384, while 1.0 gives 32768 and is clipped to
    // 32767. A double outside the int32_t range must not reach the cast.
    return static_cast<int32_t>(std::clamp(scaled, -scale, scale - 1.0));
}

}  // namespace

uint32_t BytesPerSample(int32_t format) noexcept {
    const FormatInfo* info = Info(format);
    return info == nullptr ? 0u : info->bytes;
}

const char* FormatName(int32_t format) noexcept {
    const FormatInfo* info = Info(format);
    return info == nullptr ? nullptr : info->name;
}

int32_t FormatFromName(std::string_view name) noexcept {
    for (size_t i = 0; i < kFormats.size(); ++i) {
        const std::string_view candidate(kFormats[i].name);
        if (platform::EqualsIgnoringAsciiCase(name, candidate)) {
            return static_cast<int32_t>(i + 1);
        }
    }
    return 0;
}

void ConvertFrom(const void* source, float* destination, uint32_t count, int32_t format) noexcept {
    const FormatInfo* info = Info(format);
    if (info == nullptr) {
        std::fill_n(destination, count, 0.0f);
        return;
    }
    if (format == 5 && std::endian::native == std::endian::little) {
        std::memmove(destination, source, size_t{count} * sizeof(float));
        return;
    }
    const auto* bytes = static_cast<const unsigned char*>(source);
    const uint32_t bits = info->bytes * 8u;
    // The product below is taken in double so that a 32-bit sample is rounded only once, on the
    // way to float. S16 0x8000 gives -32768 / 32768 = -1.0.
    const float scale = std::ldexp(1.0f, -static_cast<int>(bits - 1u));
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t raw = ReadBytes(bytes + size_t{i} * info->bytes, info->bytes, info->bigEndian);
        destination[i] = info->isFloat ? std::bit_cast<float>(raw)
                                       : static_cast<float>(static_cast<double>(SignExtend(raw, bits)) * static_cast<double>(scale));
    }
}

void ConvertTo(const float* source, void* destination, uint32_t count, int32_t format) noexcept {
    const FormatInfo* info = Info(format);
    if (info == nullptr) {
        return;
    }
    if (format == 5 && std::endian::native == std::endian::little) {
        std::memmove(destination, source, size_t{count} * sizeof(float));
        return;
    }
    auto* bytes = static_cast<unsigned char*>(destination);
    const uint32_t bits = info->bytes * 8u;
    for (uint32_t i = 0; i < count; ++i) {
        // Float formats keep their bits, so values beyond 1.0 and NaN go out unchanged. For 24
        // bits WriteBytes drops the top byte, which only repeats the sign: -1 becomes FF FF FF.
        const uint32_t raw = info->isFloat ? std::bit_cast<uint32_t>(source[i])
                                           : std::bit_cast<uint32_t>(ToInteger(source[i], bits));
        WriteBytes(bytes + size_t{i} * info->bytes, raw, info->bytes, info->bigEndian);
    }
}

}  // namespace vdm::refengine
