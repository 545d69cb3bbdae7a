// The Linux registry stand-in against the machine's own cost of one durable file replace, measured
// in the same run and the same folder:
//   replace_ns  - the baseline: write a temporary file, fsync it, rename it over the old one;
//   write_ns    - SetValue of a 64-byte value (atomic and durable: the same replace plus the key's
//                 lock and the fsync of its folder);
//   read_ns     - QueryValue of that value;
//   notify_ns   - from the start of SetValue until a thread armed with NotifyChange wakes.
// Each is printed as a ratio to replace_ns. The system root is a fresh folder under
// VDM_BENCH_DIR (default: the temporary folder), so point that at the disk that matters.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/environment.h"
#include "platform/core/event.h"
#include "platform/registry/registry.h"

namespace {

using namespace vdm::platform;
using Steady = std::chrono::steady_clock;

constexpr std::size_t kValueSize = 64;

// Means in nanoseconds over the rounds that finished. A field still at 0 was not measured, because
// a filter left the bench out or it failed before one full round, and PrintRatio goes by that.
struct Results {
    double replaceNs = 0;
    double writeNs = 0;
    double readNs = 0;
    double notifyNs = 0;
} gResults;

std::filesystem::path gRoot;

// items must not be 0, which the callers ensure with their check of rounds. 3 ms spent on 2000
// rounds gives 3000000 / 2000 = 1500.
double NsPerItem(Steady::duration spent, std::size_t items) {
    return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(spent).count()) /
           static_cast<double>(items);
}

// Fills the value with the low byte of the round, so two rounds in a row never write the same
// bytes: round 257 gives 64 bytes of 0x01, round 258 gives 0x02.
std::vector<std::byte> Data(std::size_t round) {
    return std::vector<std::byte>(kValueSize, static_cast<std::byte>(round & 0xFF));
}

// Each registry bench calls this for itself, so it also works when a filter picks it alone.
RegistryKey BenchKey() {
    RegistryKey key;
    if (RegistryKey::Root(RegistryHive::currentUser).Create("Software\\VdmBench", kKeyAllAccess, key) != 0) {
        std::fprintf(stderr, "cannot create the bench key under %s\n", gRoot.c_str());
        std::exit(1);
    }
    return key;
}

void BM_RawReplace(benchmark::State& state) {
    const std::filesystem::path folder = gRoot / "raw";
    std::filesystem::create_directories(folder);
    const std::string temporary = (folder / "value.tmp").string();
    const std::string target = (folder / "value").string();
    std::size_t rounds = 0;
    Steady::duration spent{};
    for (auto _ : state) {
        // Only the span passed to SetIterationTime counts under UseManualTime, so preparing the
        // data stays out of the result.
        const std::vector<std::byte> data = Data(rounds);
        const auto start = Steady::now();
        const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        // The chain stops at the first step that fails, and a short write counts as a failure.
        // fsync comes before rename so that the target's name never leads to content that is not
        // yet on disk.
        if (fd < 0 || write(fd, data.data(), data.size()) != static_cast<ssize_t>(data.size()) || fsync(fd) != 0 ||
            close(fd) != 0 || rename(temporary.c_str(), target.c_str()) != 0) {
            state.SkipWithError("raw replace failed");
            break;
        }
        const auto elapsed = Steady::now() - start;
        state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
        spent += elapsed;
        ++rounds;
    }
    if (rounds > 0) gResults.replaceNs = NsPerItem(spent, rounds);
}
BENCHMARK(BM_RawReplace)->UseManualTime()->Iterations(2000)->Unit(benchmark::kMicrosecond);

void BM_RegistryWrite(benchmark::State& state) {
    const RegistryKey key = BenchKey();
    std::size_t rounds = 0;
    Steady::duration spent{};
    for (auto _ : state) {
        const std::vector<std::byte> data = Data(rounds);
        const auto start = Steady::now();
        if (key.SetValue("Value", kRegBinary, data) != 0) {
            state.SkipWithError("SetValue failed");
            break;
        }
        const auto elapsed = Steady::now() - start;
        state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
        spent += elapsed;
        ++rounds;
    }
    if (rounds > 0) gResults.writeNs = NsPerItem(spent, rounds);
}
BENCHMARK(BM_RegistryWrite)->UseManualTime()->Iterations(2000)->Unit(benchmark::kMicrosecond);

void BM_RegistryRead(benchmark::State& state) {
    const RegistryKey key = BenchKey();
    if (key.SetValue("Value", kRegBinary, Data(1)).failed()) {
        state.SkipWithError("SetValue failed");  // the loop below then runs no round
    }
    std::array<std::byte, kValueSize * 2> buffer{};
    std::size_t rounds = 0;
    Steady::duration spent{};
    for (auto _ : state) {
        // size goes in as the room in the buffer and comes back as the length of the value. Set
        // once before the loop, it would offer 64 instead of 128 from the second round on.
        std::uint32_t size = static_cast<std::uint32_t>(buffer.size());
        std::uint32_t type = 0;
        const auto start = Steady::now();
        if (key.QueryValue("Value", &type, buffer.data(), &size) != 0 || size != kValueSize) {
            state.SkipWithError("QueryValue failed");
            break;
        }
        const auto elapsed = Steady::now() - start;
        state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
        spent += elapsed;
        ++rounds;
    }
    if (rounds > 0) gResults.readNs = NsPerItem(spent, rounds);
}
BENCHMARK(BM_RegistryRead)->UseManualTime()->Iterations(20000)->Unit(benchmark::kMicrosecond);

void BM_NotifyLatency(benchmark::State& state) {
    const RegistryKey writer = BenchKey();
    RegistryKey watched;
    if (RegistryKey::Root(RegistryHive::currentUser).Open("Software\\VdmBench", kKeyRead, watched) != 0) {
        state.SkipWithError("cannot open the bench key");
        return;
    }
    ManualResetEvent changed;
    std::size_t rounds = 0;
    Steady::duration spent{};
    for (auto _ : state) {
        // The event stays set after a wait, so without this the next Wait would return at once. It
        // comes before the arming because a reset after it could wipe out a signal already given.
        changed.Reset();
        if (watched.NotifyChange(false, kRegNotifyChangeLastSet, &changed, true) != 0) {
            state.SkipWithError("NotifyChange failed");
            break;
        }
        const auto start = Steady::now();
        // One thread both writes and waits, so the figure includes the whole SetValue call even if
        // the event is set before it returns. The limit of 10 seconds turns a lost notification
        // into an error instead of a hang.
        if (writer.SetValue("Value", kRegBinary, Data(rounds)) != 0 || !changed.Wait(std::chrono::seconds(10))) {
            state.SkipWithError("the change was not reported");
            break;
        }
        const auto elapsed = Steady::now() - start;
        state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
        spent += elapsed;
        ++rounds;
    }
    if (rounds > 0) gResults.notifyNs = NsPerItem(spent, rounds);
}
BENCHMARK(BM_NotifyLatency)->UseManualTime()->Iterations(1000)->Unit(benchmark::kMicrosecond);

// A value of 50000 against a baseline of 40000 prints 1.25. Without a baseline, or without the
// measure itself, the line is left out.
void PrintRatio(const char* measure, double value) {
    if (value > 0 && gResults.replaceNs > 0) {
        std::printf("ratio %s/replace_ns: %.2f\n", measure, value / gResults.replaceNs);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const char* base = std::getenv("VDM_BENCH_DIR");
    // An empty variable counts as unset. The process id keeps simultaneous runs apart: /mnt/disk
    // and process 4242 give /mnt/disk/vdm-registry-bench-4242.
    gRoot = std::filesystem::path(base != nullptr && *base != '\0' ? base : std::filesystem::temp_directory_path()) /
            ("vdm-registry-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(gRoot);
    // Has to come before the benches open a registry root, so that their key lands in the fresh
    // folder.
    SetEnv("VDM_SYSROOT", gRoot.string());

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::printf("replace_ns %.0f; write_ns %.0f, read_ns %.0f, notify_ns %.0f (in %s)\n", gResults.replaceNs,
                gResults.writeNs, gResults.readNs, gResults.notifyNs, gRoot.c_str());
    PrintRatio("write_ns", gResults.writeNs);
    PrintRatio("read_ns", gResults.readNs);
    PrintRatio("notify_ns", gResults.notifyNs);
    std::error_code ignored;
    // The error_code overload reports a failure instead of throwing it, so a folder that cannot be
    // removed does not change the exit code.
    std::filesystem::remove_all(gRoot, ignored);
    return 0;
}
