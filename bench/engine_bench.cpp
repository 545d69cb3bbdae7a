// The reference engine's processing cost: one 480-frame chunk (10 ms of audio at 48 kHz) through
// the full chain of each preset, and through bypass, as a fraction of the chunk's real-time
// duration. The baseline, measured in the same run, is a plain copy of the chunk; its ratio shows
// the floor of the measurement. Aim: one instance under 0.02 (2% of one core).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

#include "reference/engine/dsp/processor.h"
#include "reference/engine/presets.h"

namespace {

using vdm::refengine::Presets;
using vdm::refengine::Processor;

constexpr uint32_t kChunk = 480;
constexpr float kRate = 48000.0f;
constexpr double kChunkSeconds = kChunk / 48000.0;

// Speech-like: two tones with a slow swell, so the AGC, compressor and limiter all work.
std::vector<float> Signal(size_t chunks) {
    std::vector<float> samples(chunks * kChunk);
    for (size_t i = 0; i < samples.size(); ++i) {
        const float t = static_cast<float>(i) / kRate;
        const float swell = 0.5f + 0.5f * std::sin(2.0f * std::numbers::pi_v<float> * 0.7f * t);
        samples[i] = 1.5f * swell *
                     (0.6f * std::sin(2.0f * std::numbers::pi_v<float> * 220.0f * t) +
                      0.4f * std::sin(2.0f * std::numbers::pi_v<float> * 1900.0f * t));
    }
    return samples;
}

const std::vector<float>& SharedSignal() {
    static const std::vector<float> signal = Signal(200);
    return signal;
}

void BM_CopyBaseline(benchmark::State& state) {
    const std::vector<float>& signal = SharedSignal();
    std::vector<float> out(kChunk);
    size_t at = 0;
    for (auto _ : state) {
        std::memcpy(out.data(), signal.data() + at, kChunk * sizeof(float));
        benchmark::DoNotOptimize(out.data());
        at = (at + kChunk) % signal.size();
    }
}

void BM_ProcessChunk(benchmark::State& state) {
    const std::vector<float>& signal = SharedSignal();
    std::vector<float> out(kChunk);
    Processor processor(kRate, kChunk);
    const int preset = static_cast<int>(state.range(0));
    processor.SelectPreset(preset < 0 ? 0 : preset);
    processor.SetOperate(preset >= 0);
    size_t at = 0;
    for (auto _ : state) {
        processor.Process(signal.data() + at, out.data(), kChunk);
        benchmark::DoNotOptimize(out.data());
        at = (at + kChunk) % signal.size();
    }
}

// Reports the mean cost per chunk as a fraction of 10 ms, for every run, after the table.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            // CPU time of the processing thread: the share of one core, unaffected by other load.
            const double seconds = run.GetAdjustedCPUTime() * 1e-9;  // default unit: ns
            results_.emplace_back(run.benchmark_name(), seconds / kChunkSeconds);
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\nprocessing cost per 480-frame chunk, as a fraction of its 10 ms (aim < 0.02):\n");
        for (const auto& [name, ratio] : results_) {
            std::printf("  %-32s %.5f\n", name.c_str(), ratio);
        }
    }

private:
    std::vector<std::pair<std::string, double>> results_;
};

}  // namespace

BENCHMARK(BM_CopyBaseline);
// -1: bypass; 0..3: the presets in table order.
BENCHMARK(BM_ProcessChunk)->Arg(-1)->Arg(0)->Arg(1)->Arg(2)->Arg(3);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
