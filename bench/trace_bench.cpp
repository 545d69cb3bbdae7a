// What tracing costs one pass of an instance's audio loop: the "Audio Loop" activity and its five
// steps (six activities, a start and a stop each), as the real-time thread runs them.
//   provider off - registered, no session: each call is one enabled-check. Ratios against an empty
//                  loop and against one atomic load per pass, both measured in the same run.
//   provider on  - every event written as a JSON line to a file in /tmp: the ratio against the
//                  provider off shows what a trace session costs the audio thread.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "platform/core/environment.h"
#include "service/trace/trace.h"

namespace {

using namespace vdm::trace;

constexpr const char* kSteps[] = {"Reading audio", "Converting audio in", "Processing audio", "Converting audio out",
                                  "Writing audio"};

void AudioPass(std::string_view name, std::int64_t counter) {
    Activity audio("Audio Loop", kLevelVerbose, kKeywordAudio);
    audio.Start(name, counter);
    for (const char* step : kSteps) {
        Activity inner(step, kLevelVerbose, kKeywordAudio, &audio);
        inner.Start(name, counter);
        inner.Stop(name, counter);
    }
    audio.Stop(name, counter);
}

void BM_EmptyPass(benchmark::State& state) {
    std::int64_t counter = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(counter);
        ++counter;
    }
}

void BM_OneAtomicLoadPerPass(benchmark::State& state) {
    static std::atomic<bool> flag{false};
    std::int64_t counter = 0;
    for (auto _ : state) {
        bool value = flag.load(std::memory_order_acquire);
        benchmark::DoNotOptimize(value);
        ++counter;
    }
}

void BM_PassProviderOff(benchmark::State& state) {
    vdm::platform::UnsetEnv("VDM_TRACE_FILE");
    if (!RegisterProvider()) state.SkipWithError("registration failed");
    std::int64_t counter = 0;
    for (auto _ : state) AudioPass("Studio A", counter++);
    UnregisterProvider();
}

void BM_PassProviderOn(benchmark::State& state) {
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("vdm-trace-bench-" + std::to_string(getpid()) + ".jsonl");
    vdm::platform::SetEnv("VDM_TRACE_FILE", file.string());
    if (!RegisterProvider()) state.SkipWithError("registration failed");
    std::int64_t counter = 0;
    for (auto _ : state) AudioPass("Studio A", counter++);
    UnregisterProvider();
    vdm::platform::UnsetEnv("VDM_TRACE_FILE");
    std::filesystem::remove(file);
}

// Prints the mean CPU time per pass of each run, then the ratios, after the table.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            // CPU time of the tracing thread (the write calls' system time included), steadier than
            // wall time on a loaded machine. Default unit: ns per iteration.
            const double nanoseconds = run.GetAdjustedCPUTime();
            nanoseconds_[run.benchmark_name()] = nanoseconds;
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        const double empty = nanoseconds_["BM_EmptyPass"];
        const double atomic = nanoseconds_["BM_OneAtomicLoadPerPass"];
        const double off = nanoseconds_["BM_PassProviderOff"];
        const double on = nanoseconds_["BM_PassProviderOn"];
        std::printf("\ntracing one audio loop pass (6 activities, 12 events):\n");
        std::printf("  %-44s %10.2f ns\n", "empty pass", empty);
        std::printf("  %-44s %10.2f ns\n", "one atomic load per pass", atomic);
        std::printf("  %-44s %10.2f ns\n", "provider off", off);
        std::printf("  %-44s %10.2f ns\n", "provider on (JSON lines to /tmp)", on);
        if (empty > 0 && atomic > 0 && off > 0) {
            std::printf("  %-44s %10.2f\n", "ratio provider off / empty pass", off / empty);
            std::printf("  %-44s %10.2f\n", "ratio provider off / one atomic load", off / atomic);
            std::printf("  %-44s %10.2f\n", "ratio provider on / provider off", on / off);
            std::printf("  %-44s %10.7f\n", "provider off, share of a 10 ms chunk", off * 1e-9 / 0.010);
            std::printf("  %-44s %10.7f\n", "provider on, share of a 10 ms chunk", on * 1e-9 / 0.010);
        }
    }

private:
    std::map<std::string, double> nanoseconds_;
};

}  // namespace

BENCHMARK(BM_EmptyPass);
BENCHMARK(BM_OneAtomicLoadPerPass);
BENCHMARK(BM_PassProviderOff);
BENCHMARK(BM_PassProviderOn);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
