// The processing chain on known signals: the limiter's ceiling, bypass, latency, meters, the gate
// and the AGC.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "reference/engine/dsp/level.h"
#include "reference/engine/dsp/processor.h"
#include "reference/engine/presets.h"

namespace vdm::refengine {
namespace {

constexpr float kRate = 48000.0f;
// Ten milliseconds at kRate, so 100 chunks make one second. Tests that feed chunks by hand rely on
// their signal lengths being whole multiples of this.
constexpr uint32_t kChunk = 480;

// levelDb sets the peak of the wave, not its RMS, which lies 3.01 dB lower. Levels above 0 dB give
// samples past full scale: 6 dB is an amplitude of about 2.0.
std::vector<float> Sine(float levelDb, float hz, float seconds) {
    std::vector<float> samples(static_cast<size_t>(seconds * kRate));
    const float amplitude = DbToGain(levelDb);
    for (size_t i = 0; i < samples.size(); ++i) {
        samples[i] = amplitude * std::sin(2.0f * std::numbers::pi_v<float> * hz * static_cast<float>(i) / kRate);
    }
    return samples;
}

std::vector<float> Silence(float seconds) { return std::vector<float>(static_cast<size_t>(seconds * kRate), 0.0f); }

std::vector<float> Concat(std::vector<float> a, const std::vector<float>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Runs whole chunks through the processor (a trailing partial chunk is padded with silence).
std::vector<float> ProcessAll(Processor& processor, std::vector<float> input) {
    // Rounds the length up to a whole number of chunks: 481 samples become 960, while 480 stay
    // 480. The input is taken by value, so the caller's vector keeps its length.
    input.resize((input.size() + kChunk - 1) / kChunk * kChunk, 0.0f);
    std::vector<float> output(input.size());
    for (size_t at = 0; at < input.size(); at += kChunk) {
        // State stays in the processor between calls, so a second ProcessAll on the same processor
        // carries on where the first ended.
        processor.Process(input.data() + at, output.data() + at, kChunk);
    }
    return output;
}

std::unique_ptr<Processor> MakeProcessor(const std::string& preset, bool operate = true) {
    auto processor = std::make_unique<Processor>(kRate, kChunk);
    processor->SelectPreset(PresetIndex(preset));
    processor->SetOperate(operate);
    return processor;
}

// Absolute peak of the samples from index from onwards; 0 when there are none. A nonzero start
// skips the settling time at the head of a signal.
float PeakOf(const std::vector<float>& samples, size_t from = 0) {
    float peak = 0.0f;
    for (size_t i = from; i < samples.size(); ++i) {
        peak = std::max(peak, std::fabs(samples[i]));
    }
    return peak;
}

TEST(PeakLimiterTest, NoOutputSampleExceedsTheCeilingForHotInput) {
    const float ceiling = DbToGain(PeakLimiter::kCeilingDb);
    struct Case {
        std::string preset;
        std::vector<float> input;
        float minPeakDb;  // limited, not muted: the last half second still reaches this
    };
    const std::vector<Case> cases{
        {"Neutral", Sine(6.0f, 1000.0f, 1.0f), -1.5f},
        {"Neutral", Sine(20.0f, 50.0f, 1.0f), -1.5f},
        // The compressing presets bring the level down before the limiter.
        {"Voice", Sine(12.0f, 3000.0f, 1.0f), -10.0f},
        {"Loud", Sine(0.0f, 100.0f, 1.0f), -10.0f},
        {"Music", Sine(3.0f, 15000.0f, 1.0f), -10.0f},
        // A sudden burst after silence: the look-ahead must catch the first sample.
        {"Neutral", Concat(Silence(0.5f), Sine(10.0f, 440.0f, 0.5f)), -1.5f},
        {"Loud", Concat(Silence(0.5f), Sine(10.0f, 440.0f, 0.5f)), -10.0f},
    };
    for (const Case& c : cases) {
        auto processor = MakeProcessor(c.preset);
        const std::vector<float> output = ProcessAll(*processor, c.input);
        EXPECT_LE(PeakOf(output), ceiling) << c.preset;
        // Each input lasts one second, so this half starts at sample 24000, which is also where
        // the burst cases turn from silence to sound. Without this check an output of plain zeros
        // would pass.
        EXPECT_GT(PeakOf(output, output.size() / 2), DbToGain(c.minPeakDb)) << c.preset;
    }
}

TEST(PeakLimiterTest, QuietSignalPassesUnchangedAfterTheReportedLatency) {
    auto processor = MakeProcessor("Neutral");
    std::vector<float> input(kChunk * 2, 0.0f);
    // A single impulse shows delay and gain together: it must come out at index 10 + delay with
    // its height intact and zeros elsewhere. It is only seen while that index stays below the 960
    // samples processed.
    input[10] = 0.5f;
    const std::vector<float> output = ProcessAll(*processor, input);
    const size_t delay = processor->LatencyFrames();
    ASSERT_EQ(delay, PeakLimiter::kLookAheadFrames);
    for (size_t i = 0; i < output.size(); ++i) {
        EXPECT_FLOAT_EQ(output[i], i == 10 + delay ? 0.5f : 0.0f) << "sample " << i;
    }
}

TEST(BypassTest, OutputIsTheInputBitForBitAndWithoutLatency) {
    // The fixed seed gives the same noise in each run. Values reach four times full scale, so a
    // limiter still at work would change them.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> noise(-4.0f, 4.0f);
    std::vector<float> input(kChunk * 50);
    std::generate(input.begin(), input.end(), [&] { return noise(random); });

    for (const std::string preset : {"Neutral", "Loud"}) {
        auto processor = MakeProcessor(preset, false);
        EXPECT_EQ(processor->LatencyFrames(), 0u);
        const std::vector<float> output = ProcessAll(*processor, input);
        EXPECT_EQ(std::memcmp(output.data(), input.data(), input.size() * sizeof(float)), 0) << preset;

        // In place as well.
        std::vector<float> buffer(input.begin(), input.begin() + kChunk);
        processor->Process(buffer.data(), buffer.data(), kChunk);
        EXPECT_EQ(std::memcmp(buffer.data(), input.data(), kChunk * sizeof(float)), 0) << preset;
    }
}

TEST(BypassTest, SwitchingTakesEffectOnTheNextChunk) {
    auto processor = MakeProcessor("Neutral", true);
    const std::vector<float> hot = Sine(6.0f, 1000.0f, 0.1f);
    // Fills the processor with limited sound first; anything left over from its look-ahead would
    // show up in the bypassed output below.
    ProcessAll(*processor, hot);
    processor->SetOperate(false);
    const std::vector<float> output = ProcessAll(*processor, hot);
    EXPECT_EQ(std::memcmp(output.data(), hot.data(), hot.size() * sizeof(float)), 0);
    processor->SetOperate(true);
    EXPECT_LE(PeakOf(ProcessAll(*processor, hot)), DbToGain(PeakLimiter::kCeilingDb));
}

TEST(LevelMeterTest, ReadsKnownSignals) {
    struct Case {
        std::string name;
        std::vector<float> signal;
        float peakDb;
        float vuDb;
    };
    // A sine's RMS is 10 * log10(0.5) = -3.01 dB from its peak, hence -20 and -23.01. 997 shares
    // no factor with 48000, so the sampled phases do not repeat within a second and some fall very
    // close to the crest.
    const std::vector<Case> cases{
        {"full-scale sine", Sine(0.0f, 997.0f, 2.0f), 0.0f, -3.01f},
        {"-20 dBFS sine", Sine(-20.0f, 997.0f, 2.0f), -20.0f, -23.01f},
        {"silence", Silence(2.0f), kLevelFloorDb, kLevelFloorDb},
    };
    for (const Case& c : cases) {
        LevelMeter meter(kRate);
        for (size_t at = 0; at < c.signal.size(); at += kChunk) {
            meter.Measure(c.signal.data() + at, kChunk);
        }
        const MeterReading reading = meter.Read();
        EXPECT_NEAR(reading.peakDb, c.peakDb, 0.05f) << c.name;
        EXPECT_NEAR(reading.peakHoldDb, c.peakDb, 0.05f) << c.name;
        EXPECT_NEAR(reading.vuDb, c.vuDb, 0.1f) << c.name;
    }
}

TEST(LevelMeterTest, PeakHoldHoldsForTwoSecondsWhilePeakAndVuFall) {
    LevelMeter meter(kRate);
    const std::vector<float> signal = Concat(Sine(-6.0f, 997.0f, 0.5f), Silence(3.0f));
    std::vector<MeterReading> readings;  // one per chunk
    for (size_t at = 0; at < signal.size(); at += kChunk) {
        meter.Measure(signal.data() + at, kChunk);
        readings.push_back(meter.Read());
    }
    // Picks the reading taken once the given time has been fed in: 1.5 s is sample 72000, the end
    // of chunk 150, index 149. Times under one chunk would wrap below zero.
    const auto at = [&](float seconds) { return readings[static_cast<size_t>(seconds * kRate) / kChunk - 1]; };
    // One second into the silence: the hold stays and the peak fell 20 dB. The VU is a 300 ms
    // integrator: it rose to 1 - e^(-0.5/0.3) of the sine's power, then fell 10 * log10(e) / 0.3 dB/s.
    EXPECT_NEAR(at(1.5f).peakHoldDb, -6.0f, 0.05f);
    EXPECT_NEAR(at(1.5f).peakDb, -26.0f, 0.5f);
    const float risenDb = 10.0f * std::log10(1.0f - std::exp(-0.5f / 0.3f));
    // About -9 for the sine's RMS, -0.91 for the unfinished rise and -14.48 for one second of
    // decay, together near -24.4 dB.
    EXPECT_NEAR(at(1.5f).vuDb, -9.03f + risenDb - 14.48f, 0.2f);
    // Past two seconds the hold lets go.
    EXPECT_LT(at(3.0f).peakHoldDb, -30.0f);
}

TEST(LevelMeterTest, OutputMeterOfAHotSineReadsTheCeiling) {
    auto processor = MakeProcessor("Neutral");
    ProcessAll(*processor, Sine(6.0f, 997.0f, 2.0f));
    EXPECT_NEAR(processor->OutputMeter().peakDb, PeakLimiter::kCeilingDb, 0.05f);
    EXPECT_NEAR(processor->InputMeter().peakDb, 6.0f, 0.05f);
}

TEST(GateTest, StandbyFollowsTheInputLevel) {
    struct Case {
        std::string name;
        std::vector<float> signal;
        bool standby;
    };
    // Standby is read once, after the last chunk, so the end of a signal decides: the last case
    // must be back in standby after its one second of silence.
    const std::vector<Case> cases{
        {"silence", Silence(1.0f), true},
        {"-60 dBFS hum", Sine(-60.0f, 50.0f, 1.0f), true},
        {"speech level", Sine(-20.0f, 300.0f, 1.0f), false},
        {"speech then a pause", Concat(Sine(-20.0f, 300.0f, 1.0f), Silence(1.0f)), true},
    };
    for (const Case& c : cases) {
        auto processor = MakeProcessor("Voice");
        ProcessAll(*processor, c.signal);
        EXPECT_EQ(processor->Standby(), c.standby) << c.name;
    }
}

TEST(SlowAgcTest, RaisesAQuietTalkerSlowlyAndFreezesInPauses) {
    auto processor = MakeProcessor("Voice");
    ProcessAll(*processor, Sine(-32.0f, 300.0f, 1.0f));
    const float afterOneSecond = processor->AgcGainDb();
    EXPECT_GT(afterOneSecond, 0.0f);
    EXPECT_LE(afterOneSecond, 1.6f);  // slow: at most its speed per second

    // Continues from the first second. At no more than 1.6 dB per second the 12 dB take at least
    // 7.5 s, so 15 more seconds leave room to reach the cap.
    ProcessAll(*processor, Sine(-32.0f, 300.0f, 15.0f));
    const float settled = processor->AgcGainDb();
    EXPECT_NEAR(settled, 12.0f, 0.01f);  // the preset's range caps it

    // Ten seconds would be ample for the gain to drift away from the settled value if pauses did
    // not hold it.
    ProcessAll(*processor, Silence(10.0f));
    EXPECT_TRUE(processor->Standby());
    EXPECT_FLOAT_EQ(processor->AgcGainDb(), settled);
}

TEST(SlowAgcTest, NeutralPresetLeavesTheGainAlone) {
    auto processor = MakeProcessor("Neutral");
    ProcessAll(*processor, Sine(-40.0f, 300.0f, 5.0f));
    EXPECT_FLOAT_EQ(processor->AgcGainDb(), 0.0f);
    // Equal level in and out shows that no other stage of the preset changes the gain either.
    EXPECT_NEAR(processor->OutputMeter().peakDb, -40.0f, 0.05f);
}

}  // namespace
}  // namespace vdm::refengine
