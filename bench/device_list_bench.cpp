// The manager's device list reloaded after one registry write, with 64 devices, against the plain
// reads it is made of, measured in the same run and the same store:
//   reads_ns   - the baseline: 256 QueryValue calls, the four values of each of the 64 device keys
//                (opened beforehand);
//   reload_ns  - UpdateFromRegistry over "instances" after one value of one device was changed:
//                the subkeys listed, every device loaded again under the list's write lock.
// Printed as the ratio reload_ns/reads_ns. The system root is a fresh folder under VDM_BENCH_DIR
// (default: the temporary folder).
#include <benchmark/benchmark.h>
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
#include "platform/registry/registry.h"
#include "tools/winregistry/winregistry.h"
#include "vdm/devices/driver_device_manager.h"

namespace {

using namespace vdm::platform;
using vdm::devices::Device;
using vdm::devices::DriverDeviceManager;
using Steady = std::chrono::steady_clock;

constexpr const char* kProduct = "QUORVANE.CL";
constexpr std::size_t kDevices = 64;
// Four values on each of 64 keys give the 256 reads of one baseline round.
constexpr std::array<const char*, 4> kValues = {"Name", "AdminPassword", "Groups", "HttpPort"};

// Zero means not measured: a benchmark that is filtered out or gives up early leaves its field
// untouched, and main then prints no ratio.
struct Results {
    double readsNs = 0;
    double reloadNs = 0;
} gResults;

std::filesystem::path gRoot;

// Starting at 1000 keeps all the names equally long, from ROOT#MEDIA#1000 to ROOT#MEDIA#1063 for
// 64 devices.
std::string KeyName(std::size_t index) { return "ROOT#MEDIA#" + std::to_string(1000 + index); }

// Creates the key or opens the existing one, so setup and both benchmarks can call it in any
// order, each with a handle of its own. VDM_SYSROOT has to be set before the first call.
RegistryKey Instances() {
    RegistryKey key;
    if (RegistryKey::Root(RegistryHive::localMachine)
            .Create(vdm::devices::InstancesKeyPath(kProduct), kKeyAllAccess, key)
            .failed()) {
        std::fprintf(stderr, "cannot create the instances key under %s\n", gRoot.c_str());
        std::exit(1);
    }
    return key;
}

void CreateDevices(const RegistryKey& instances) {
    for (std::size_t index = 0; index < kDevices; ++index) {
        Device device;
        device.Name = "Device " + std::to_string(index);
        device.AdminPassword = vdm::crypto::PasswordEncrypted(std::string(44, 'x'));
        device.Groups = "Group";
        device.HttpPort = static_cast<std::uint32_t>(42000 + index);
        if (!vdm::winregistry::Save(instances, KeyName(index), device)) std::exit(1);
    }
}

// The callers pass rounds as items, so the result is the time of a whole round (256 reads, or one
// reload), not of a single read. Items must not be zero.
double NsPerItem(Steady::duration spent, std::size_t items) {
    return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(spent).count()) /
           static_cast<double>(items);
}

void BM_PlainReads(benchmark::State& state) {
    const RegistryKey instances = Instances();
    // Opened ahead of the loop so that the timed part holds nothing but QueryValue calls.
    std::vector<RegistryKey> keys(kDevices);
    for (std::size_t index = 0; index < kDevices; ++index) {
        if (instances.Open(KeyName(index), kKeyRead, keys[index]).failed()) {
            state.SkipWithError("cannot open a device key");
            return;
        }
    }
    std::array<std::byte, 256> buffer{};
    std::size_t rounds = 0;
    Steady::duration spent{};
    for (auto _ : state) {
        const auto start = Steady::now();
        for (const RegistryKey& key : keys) {
            for (const char* name : kValues) {
                // The size goes in by pointer as the buffer's capacity, so it is set afresh for
                // each read instead of carrying over what the previous call left there.
                std::uint32_t size = static_cast<std::uint32_t>(buffer.size());
                std::uint32_t type = 0;
                if (key.QueryValue(name, &type, buffer.data(), &size).failed()) state.SkipWithError("read failed");
            }
        }
        const auto elapsed = Steady::now() - start;
        // The library gets each round's time for its own table, while the sum in spent feeds the
        // ratio that main prints.
        state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
        spent += elapsed;
        ++rounds;
    }
    if (rounds > 0) gResults.readsNs = NsPerItem(spent, rounds);
}
BENCHMARK(BM_PlainReads)->UseManualTime()->Iterations(300)->Unit(benchmark::kMicrosecond);

void BM_ReloadAfterOneWrite(benchmark::State& state) {
    const RegistryKey instances = Instances();
    vdm::devices::DeviceManagerOptions options;
    options.elevated = false;
    DriverDeviceManager manager(kProduct, nullptr, options);
    // The list may still be filling when the constructor returns, so its count is polled for up to
    // 20 seconds.
    const auto deadline = Steady::now() + std::chrono::seconds(20);
    while (manager.GetDevicesCount() < kDevices && Steady::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    manager.LockRegistry();  // the bench drives the reloads itself
    // Catches a wait that ran out as well as a list with more than the 64 devices created.
    if (manager.GetDevicesCount() != kDevices) {
        state.SkipWithError("the list did not load");
        return;
    }
    std::size_t rounds = 0;
    Steady::duration spent{};
    for (auto _ : state) {
        RegistryKey device;
        // The rounds walk through the devices and start over: round 64 writes to device 0 again.
        // Each write changes the stored port, since the initial ports start at 42000, the rounds
        // stay below 300 and a revisited device gets a number 64 higher. Opening and writing
        // happen before the clock starts.
        if (instances.Open(KeyName(rounds % kDevices), kKeyAllAccess, device).failed() ||
            device.SetValue("HttpPort", kRegDword, DwordValueData(static_cast<std::uint32_t>(rounds))).failed()) {
            state.SkipWithError("write failed");
            // Leaving by break keeps the rounds already timed, which still give a mean below.
            break;
        }
        const auto start = Steady::now();
        manager.UpdateFromRegistry(instances, false);
        const auto elapsed = Steady::now() - start;
        state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
        spent += elapsed;
        ++rounds;
    }
    if (rounds > 0) gResults.reloadNs = NsPerItem(spent, rounds);
}
BENCHMARK(BM_ReloadAfterOneWrite)->UseManualTime()->Iterations(300)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    const char* base = std::getenv("VDM_BENCH_DIR");
    // The process id keeps concurrent runs apart. A variable that is set but empty counts as
    // unset.
    gRoot = std::filesystem::path(base != nullptr && *base != '\0' ? base : std::filesystem::temp_directory_path()) /
            ("vdm-device-list-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(gRoot);
    // Must come before any registry access, or the devices would be created outside the bench's
    // folder.
    SetEnv("VDM_SYSROOT", gRoot.string());
    CreateDevices(Instances());

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::printf("reads_ns %.0f (256 reads); reload_ns %.0f (64 devices, in %s)\n", gResults.readsNs, gResults.reloadNs,
                gRoot.c_str());
    if (gResults.readsNs > 0 && gResults.reloadNs > 0) {
        std::printf("ratio reload_ns/reads_ns: %.2f\n", gResults.reloadNs / gResults.readsNs);
    }
    std::error_code ignored;
    // The error_code overload keeps a failed clean-up from throwing after the results are printed.
    std::filesystem::remove_all(gRoot, ignored);
    return 0;
}
