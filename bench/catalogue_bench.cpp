// The manager's catalogue: its first listing (every process and plugin of the catalogue searched
// for, the present ones loaded and bound, the rest logged as missing) in a folder holding only the
// reference engine and plugin, against loading those two files bare by their full paths. Both
// run in the same process, so after the first iteration the libraries are already mapped and
// each load only counts a reference: the ratio is the cost of the search, the failed look-ups of
// the seven absent libraries and the binding, over the bare loads.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/dynamic_library.h"
#include "platform/core/process.h"
#include "process/procloader/loaded_catalogue.h"

namespace {

namespace fs = std::filesystem;
using vdm::procloader::CatalogueSettings;
using vdm::procloader::LoadedCatalogue;

fs::path ReferenceFolder() { return vdm::platform::ExecutablePath().parent_path() / "catalogue-libraries" / "reference"; }

fs::path InReferenceFolder(const char* stem) {
    return ReferenceFolder() / (std::string(stem) + std::string(vdm::platform::kDynamicLibrarySuffix));
}

void BM_BareLoads(benchmark::State& state) {
    const fs::path engine = InReferenceFolder("tolvix.quorvane.cl");
    const fs::path plugin = InReferenceFolder("tolvix.tessel");
    for (auto _ : state) {
        auto first = vdm::platform::LoadDynamicLibrary(engine);
        auto second = vdm::platform::LoadDynamicLibrary(plugin);
        if (!first || !second) {
            state.SkipWithError("the reference folder is not built (target vdm_catalogue_libraries)");
            return;
        }
        benchmark::DoNotOptimize(first->Native());
        benchmark::DoNotOptimize(second->Native());
    }
}

// Arg 1: an elevated manager (its own folder only); 0: also the working folder and the system's
// search for the bare name.
void BM_CatalogueFirstListing(benchmark::State& state) {
    const bool elevated = state.range(0) != 0;
    std::error_code error;
    const fs::path working = fs::current_path(error);
    for (auto _ : state) {
        LoadedCatalogue catalogue(CatalogueSettings{
            vdm::dynlib::SearchFolders{ReferenceFolder(), elevated ? std::nullopt : std::optional(working), elevated},
            [](std::int32_t, std::string_view) {}, 4});
        const auto processes = catalogue.GetProcessList();
        const auto plugins = catalogue.GetPluginList();
        if (processes.size() != 1 || plugins.size() != 1) {
            state.SkipWithError("the reference folder is not built (target vdm_catalogue_libraries)");
            return;
        }
        benchmark::DoNotOptimize(processes.data());
        benchmark::DoNotOptimize(plugins.data());
    }
    vdm::procloader::SetProcessLogger({});
}

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) times_[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        const auto baseline = times_.find("BM_BareLoads");
        if (baseline == times_.end() || baseline->second <= 0) return;
        std::printf("\nfirst listing of the catalogue, as a multiple of loading its two present libraries bare:\n");
        for (const auto& [name, time] : times_) {
            if (name == baseline->first) continue;
            std::printf("  %-36s %.1fx\n", name.c_str(), time / baseline->second);
        }
    }

private:
    std::map<std::string, double> times_;
};

}  // namespace

BENCHMARK(BM_BareLoads);
BENCHMARK(BM_CatalogueFirstListing)->Arg(1)->Arg(0);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
