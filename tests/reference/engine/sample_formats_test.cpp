// Sample formats: sizes and names, exact round trips of representable values, byte order, clipping.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "reference/engine/sample_formats.h"

namespace vdm::refengine {
namespace {

struct FormatCase {
    int32_t code;
    std::string name;
    uint32_t bytes;
    bool isFloat;
};

// The codes run from 1 to 8 without a gap, odd ones little-endian and even ones big-endian. The
// tests below loop over this table, so a new format needs a row here to be covered.
const std::vector<FormatCase> kFormats{
    {1, "S16LE", 2, false}, {2, "S16BE", 2, false}, {3, "S24LE", 3, false}, {4, "S24BE", 3, false},
    {5, "F32LE", 4, true},  {6, "F32BE", 4, true},  {7, "S32LE", 4, false}, {8, "S32BE", 4, false},
};

TEST(SampleFormatsTest, NamesAndSizes) {
    for (const FormatCase& f : kFormats) {
        EXPECT_EQ(BytesPerSample(f.code), f.bytes) << f.name;
        EXPECT_EQ(std::string(FormatName(f.code)), f.name);
        EXPECT_EQ(FormatFromName(f.name), f.code);
    }
    // Names are matched without regard to case.
    EXPECT_EQ(FormatFromName("s24be"), 4);
    // The values just outside 1 to 8, and a negative one. Unknown codes give size 0 and a null
    // name, and unknown names give code 0, which therefore must not become a real format.
    for (const int32_t unknown : {0, 9, -1}) {
        EXPECT_EQ(BytesPerSample(unknown), 0u);
        EXPECT_EQ(FormatName(unknown), nullptr);
    }
    EXPECT_EQ(FormatFromName("S20LE"), 0);
    EXPECT_EQ(FormatFromName(""), 0);
}

TEST(SampleFormatsTest, RepresentableValuesRoundTripExactly) {
    for (const FormatCase& f : kFormats) {
        const int bits = static_cast<int>(f.bytes * 8);
        // Integer formats: full negative scale, one step either side of zero, an odd value and the
        // largest positive step. Float formats keep anything, beyond full scale too.
        std::vector<float> values;
        if (f.isFloat) {
            values = {-1.0f, -1e-30f, 0.0f, 0.123456789f, 1.0f, 3.5f, -7.25e6f};
        } else {
            // The distance between neighbouring values: 2^-15 for 16 bits and 2^-23 for 24. The
            // 32-bit formats use 2^-23 too, because a float has a 24-bit significand and could not
            // hold 1 - 2^-31 exactly.
            const float step = std::ldexp(1.0f, 1 - std::min(bits, 24));
            values = {-1.0f, -step, 0.0f, step, 12345.0f * step, 1.0f - step};
        }
        std::vector<unsigned char> bytes(values.size() * f.bytes);
        // 99 is not among the test values, so a sample that ConvertFrom leaves unwritten is
        // noticed.
        std::vector<float> back(values.size(), 99.0f);
        ConvertTo(values.data(), bytes.data(), static_cast<uint32_t>(values.size()), f.code);
        ConvertFrom(bytes.data(), back.data(), static_cast<uint32_t>(values.size()), f.code);
        for (size_t i = 0; i < values.size(); ++i) {
            EXPECT_EQ(back[i], values[i]) << f.name << " value " << values[i];
        }
    }
}

// A round trip alone would pass with both directions wrong in the same way, so the bytes are fixed
// here. In 16 bits 0.5 is 0.5 * 32768 = 16384 = 0x4000, stored as 00 40 little-endian; -1.0 in 24
// bits is 0x800000.
TEST(SampleFormatsTest, ByteLayout) {
    struct Case {
        int32_t code;
        float value;
        std::vector<unsigned char> bytes;
    };
    const std::vector<Case> cases{
        {1, 0.5f, {0x00, 0x40}},
        {2, 0.5f, {0x40, 0x00}},
        {3, -1.0f, {0x00, 0x00, 0x80}},
        {4, -1.0f, {0x80, 0x00, 0x00}},
        {5, 1.0f, {0x00, 0x00, 0x80, 0x3F}},
        {6, 1.0f, {0x3F, 0x80, 0x00, 0x00}},
        {7, -0.5f, {0x00, 0x00, 0x00, 0xC0}},
        {8, 0.25f, {0x20, 0x00, 0x00, 0x00}},
    };
    for (const Case& c : cases) {
        // The 0xEE filler differs from every expected byte, so a byte that is not written fails
        // the comparison.
        std::vector<unsigned char> bytes(c.bytes.size(), 0xEE);
        ConvertTo(&c.value, bytes.data(), 1, c.code);
        EXPECT_EQ(bytes, c.bytes) << "format " << c.code;
        float back = 0.0f;
        ConvertFrom(c.bytes.data(), &back, 1, c.code);
        EXPECT_EQ(back, c.value) << "format " << c.code;
    }
}

TEST(SampleFormatsTest, IntegerFormatsClipAndSilenceNaN) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float input[] = {1.0f, 1.5f, -1.5f, 1e9f, -std::numeric_limits<float>::infinity(), nan};
    for (const FormatCase& f : kFormats) {
        if (f.isFloat) {
            continue;
        }
        // The largest positive value is one step below 1.0: for 16 bits 32767 / 32768. Input 1.0
        // already clips to it, whereas -1.0 is representable. For 32 bits the subtraction rounds
        // to 1.0f, as a float cannot hold the difference.
        const float maxValue = 1.0f - std::ldexp(1.0f, 1 - static_cast<int>(f.bytes * 8));
        const float expected[] = {maxValue, maxValue, -1.0f, maxValue, -1.0f, 0.0f};
        std::vector<unsigned char> bytes(std::size(input) * f.bytes);
        float back[std::size(input)]{};
        ConvertTo(input, bytes.data(), std::size(input), f.code);
        ConvertFrom(bytes.data(), back, std::size(input), f.code);
        for (size_t i = 0; i < std::size(input); ++i) {
            EXPECT_FLOAT_EQ(back[i], expected[i]) << f.name << " input " << input[i];
        }
    }
}

TEST(SampleFormatsTest, UnknownFormatWritesSilenceOrNothing) {
    const unsigned char source[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    float samples[2] = {5.0f, 5.0f};
    // Code 9 is unknown when reading: the samples must be overwritten with silence, so the 5.0
    // they start with may not survive.
    ConvertFrom(source, samples, 2, 9);
    EXPECT_EQ(samples[0], 0.0f);
    EXPECT_EQ(samples[1], 0.0f);
    unsigned char destination[8] = {};
    const float one[2] = {1.0f, 1.0f};
    ConvertTo(one, destination, 2, 0);
    // An unknown format has no sample size, so full-scale input must leave no trace in the buffer;
    // writing zeros and writing nothing both pass.
    EXPECT_EQ(std::vector<unsigned char>(destination, destination + 8), std::vector<unsigned char>(8, 0));
}

}  // namespace
}  // namespace vdm::refengine
