// The service's processing end to end (Linux, as root): the reference driver with devices added by
// vdm-service's device commands, vdm-service in processing mode on them, audio played into a
// device's playback FIFO and recorded from its recording FIFO. The players and recorders run as
// real audio clients do, under the real-time FIFO policy at a moderate priority (below the driver's
// loop and the service's audio threads). Each figure beside a baseline measured in the same run:
//   (a) latency: paced at 48 kHz, one device; silence, then a full-scale impulse (three times, one
//       second apart); the time from the impulse being played to its recorded peak (the reference
//       engine's look-ahead limiter spreads it), against the pass-through of the engine variant
//       "no-instances", which is the service's own buffering;
//   (b) free-running (the driver without its clock): the chunks per second one device reaches
//       through vdm-service while a player keeps the playback FIFO full, counted on the recording
//       FIFO, against the raw control-file round trips (CDriver) on the same device, alone and with
//       a player and a recorder on the FIFOs;
//   (c) 16 devices at the 48 kHz pace for --seconds N (default 60), a player and a recorder each:
//       missed deadlines (a recorded chunk more than a chunk period behind the 48 kHz schedule)
//       beside as many threads sleeping to the same schedule at the recorders' priority (the
//       system's own jitter: a stall of the machine holds back every thread alike), the recorders'
//       misses with none of the sleeping threads' near them, and the processor share of
//       vdm-service, with the players, recorders and driver beside it. With --load, (c) runs
//       twice: idle, then with one busy process per processor at normal priority (started for that
//       run and stopped at its end), the sleeping threads measured beside each under the same load.
// Other arguments (bench.sh passes the benchmark library's flags to every bench) are ignored.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/control_file_round_trips.h"
#include "bench/service_side.h"
#include "service/driver/driver.h"
#include "tests/service/engine/engine_files.h"
#include "tests/support/file_text.h"
#include "tests/support/run_process.h"

namespace {

using namespace vdm;
using namespace vdm::bench;
namespace fs = std::filesystem;

constexpr double kSampleRate = 48000;
constexpr const char* kPassThrough = "no-instances";

[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "processing_bench: %s\n", what.c_str());
    std::exit(1);
}

double Seconds(Clock::duration duration) { return std::chrono::duration<double>(duration).count(); }
double Milliseconds(Clock::duration duration) { return std::chrono::duration<double, std::milli>(duration).count(); }

template <typename T>
T Median(std::vector<T> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// ---- (a) latency

// Plays single impulses into a device that is otherwise silent and times them into the recording.
// With nothing else played, the driver plays what arrives from the moment it arrives (the frames
// its clock took before are silence), so the impulse sounds when it is written plus its place in
// the chunk. The recorded stream is timed as it comes in: a sample is there when its chunk arrived,
// plus its place in the chunk. The peak counts: the reference engine's look-ahead limiter spreads
// the impulse.
std::vector<double> ImpulseDelaysMs(ServiceSide& side) {
    constexpr int kImpulses = 3;
    constexpr std::size_t kImpulseFrame = 100;  // its place in the chunk written
    constexpr std::size_t kApart = 100;         // chunks between impulses: the limiter recovers

    Recorder recorder(side.RecordingFifo(0), {.samples = true, .arrivals = true});
    if (!recorder.WaitForChunks(kApart / 2, std::chrono::seconds(20))) throw std::runtime_error("no recording came");
    const int fifo = open(side.PlaybackFifo(0).c_str(), O_WRONLY | O_CLOEXEC);
    if (fifo < 0) throw std::runtime_error("cannot open the playback FIFO");
    std::vector<float> impulse(kChunkFrames, 0.0f);
    impulse[kImpulseFrame] = 1.0f;
    const auto frames = [](std::size_t count) {
        return std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(static_cast<double>(count) / kSampleRate));
    };

    struct Played {
        Clock::time_point at;
        std::size_t recordedChunks;  // when it was written
    };
    std::vector<Played> played;
    // Half-way between two reads (the grid of the recorded chunks): away from the driver's own
    // work at its read deadlines.
    for (int count = 0; count < kImpulses; ++count) {
        const std::vector<Clock::time_point> arrivals = recorder.Arrivals();
        std::this_thread::sleep_until(GridStart(arrivals) + ChunkPeriods(arrivals.size() + 5) - kChunkPeriod / 2);
        const Played impulseAt{Clock::now() + frames(kImpulseFrame), recorder.Chunks()};
        if (write(fifo, impulse.data(), kChunkBytes) != static_cast<ssize_t>(kChunkBytes)) {
            throw std::runtime_error("cannot write the impulse");
        }
        played.push_back(impulseAt);
        if (!recorder.WaitForChunks(impulseAt.recordedChunks + kApart, std::chrono::seconds(20))) {
            throw std::runtime_error("the recording stopped");
        }
    }
    close(fifo);

    const std::vector<float> samples = recorder.Samples();
    const std::vector<Clock::time_point> arrivals = recorder.Arrivals();
    recorder.Stop();
    std::vector<double> delays;
    for (const Played& impulseAt : played) {
        const std::size_t from = impulseAt.recordedChunks * kChunkFrames;
        const std::size_t to = std::min(samples.size(), from + kApart / 2 * kChunkFrames);
        std::size_t peak = from;
        for (std::size_t index = from; index < to; ++index) {
            if (std::abs(samples[index]) > std::abs(samples[peak])) peak = index;
        }
        if (std::abs(samples[peak]) < 0.1f) throw std::runtime_error("the impulse did not come through");
        const Clock::time_point recordedAt = arrivals.at(peak / kChunkFrames) + frames(peak % kChunkFrames);
        delays.push_back(Milliseconds(recordedAt - impulseAt.at));
    }
    return delays;
}

double PrintLatency(const char* what, const std::vector<double>& delays) {
    const double median = Median(delays);
    std::printf("  %-30s %6.2f ms = %4.2f chunks (impulses:", what, median, median / Milliseconds(kChunkPeriod));
    for (const double delay : delays) std::printf(" %.2f", delay);
    std::printf(" ms)\n");
    return median;
}

void MeasureLatency() {
    ServiceSide side("latency", false, 1);
    side.StartService();
    const std::vector<double> engine = ImpulseDelaysMs(side);
    side.StopService();
    side.StartService(kPassThrough);
    const std::vector<double> passThrough = ImpulseDelaysMs(side);
    side.StopService();

    std::printf("(a) latency, paced at 48 kHz, one device, a full-scale impulse after silence (median of %zu):\n",
                engine.size());
    const double withEngine = PrintLatency("through the reference engine", engine);
    const double baseline = PrintLatency("pass-through (no-instances)", passThrough);
    const double added = withEngine - baseline;
    std::printf("  added by the engine: %.2f ms = %.2f chunks (%.0f samples)\n", added,
                added / Milliseconds(kChunkPeriod), added * kSampleRate / 1000);
    std::printf("ratio engine/pass-through latency: %.2f\n", withEngine / baseline);
}

// ---- (b) free-running throughput

// Chunks per second recorded from the device over `seconds` while a player keeps it fed.
double ServiceChunksPerSecond(ServiceSide& side, double seconds) {
    Recorder recorder(side.RecordingFifo(0), {});
    Player player(side.PlaybackFifo(0), TestTone());
    if (!recorder.WaitForChunks(1, std::chrono::seconds(20))) throw std::runtime_error("no recording came");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the engine's first passes
    const std::uint64_t before = recorder.Bytes();
    const Clock::time_point start = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const std::uint64_t after = recorder.Bytes();
    const double elapsed = Seconds(Clock::now() - start);
    player.Stop();
    recorder.Stop();
    return static_cast<double>(after - before) / static_cast<double>(kChunkBytes) / elapsed;
}

void MeasureThroughput() {
    constexpr int kChunks = 20000;
    constexpr double kSeconds = 2.0;
    ServiceSide side("throughput", true, 1);
    double raw = 0;
    double rawWithFifos = 0;
    {
        service::CDriver driver;
        driver.Attach(OpenControlFile(side.InstanceIds().front()));
        ControlFileChunksPerSecond(driver, 500);  // warm up
        raw = ControlFileChunksPerSecond(driver, kChunks);
        // The same with the FIFO traffic the service's figures carry: the driver's part of it and
        // the player and recorder competing for the processors.
        Recorder recorder(side.RecordingFifo(0), {});
        Player player(side.PlaybackFifo(0), TestTone());
        ControlFileChunksPerSecond(driver, 500);
        rawWithFifos = ControlFileChunksPerSecond(driver, kChunks);
        player.Stop();
        recorder.Stop();
        driver.Close();
    }
    side.StartService();
    const double engine = ServiceChunksPerSecond(side, kSeconds);
    side.StopService();
    side.StartService(kPassThrough);
    const double passThrough = ServiceChunksPerSecond(side, kSeconds);
    side.StopService();

    std::printf("(b) free-running, one device, chunks of one write and one read of %zu bytes:\n", kChunkBytes);
    const auto rate = [](const char* what, double perSecond) {
        std::printf("  %-48s %8.0f chunks/s (%6.1f us per chunk)\n", what, perSecond, 1e6 / perSecond);
    };
    rate("control-file round trips (CDriver)", raw);
    rate("the same, a player and a recorder on the FIFOs", rawWithFifos);
    rate("vdm-service, reference engine", engine);
    rate("vdm-service, pass-through (no-instances)", passThrough);
    std::printf("  service overhead per chunk: %.1f us with the engine, %.1f us passing through "
                "(%.1f us and %.1f us beyond the round trips with the FIFOs' traffic)\n",
                1e6 / engine - 1e6 / raw, 1e6 / passThrough - 1e6 / raw, 1e6 / engine - 1e6 / rawWithFifos,
                1e6 / passThrough - 1e6 / rawWithFifos);
    std::printf("ratio service/control-file chunks per second: %.3f (engine), %.3f (pass-through)\n", engine / raw,
                passThrough / raw);
}

// ---- (c) sixteen devices at the real-time pace

struct Schedule {
    std::size_t chunks = 0;
    std::size_t missed = 0;  // more than a chunk period behind the 48 kHz schedule
    double maxLateMs = 0;
    double totalLateMs = 0;
    std::vector<Clock::time_point> missedAt;  // the arrivals that missed
};

// Misses of `schedule` with none of `system` within `window` of them: lateness the system's own
// stalls (which hold back every thread alike, a sleeping one included) do not account for.
std::size_t MissesBeyondSystem(const Schedule& schedule, const Schedule& system, Clock::duration window) {
    const auto nearSystemMiss = [&](Clock::time_point at) {
        return std::any_of(system.missedAt.begin(), system.missedAt.end(),
                           [&](Clock::time_point other) { return at - other < window && other - at < window; });
    };
    return static_cast<std::size_t>(std::count_if(schedule.missedAt.begin(), schedule.missedAt.end(),
                                                  [&](Clock::time_point at) { return !nearSystemMiss(at); }));
}

// The arrivals within [start, end] against the earliest 48 kHz grid under them.
void AddLateness(const std::vector<Clock::time_point>& all, Clock::time_point start, Clock::time_point end,
                 Schedule& schedule) {
    std::vector<Clock::time_point> arrivals;
    std::copy_if(all.begin(), all.end(), std::back_inserter(arrivals),
                 [&](Clock::time_point at) { return at >= start && at <= end; });
    if (arrivals.empty()) return;
    const Clock::time_point grid = GridStart(arrivals);
    for (std::size_t index = 0; index < arrivals.size(); ++index) {
        const Clock::duration late = arrivals[index] - (grid + ChunkPeriods(index));
        if (late > kChunkPeriod) {
            ++schedule.missed;
            schedule.missedAt.push_back(arrivals[index]);
        }
        schedule.maxLateMs = std::max(schedule.maxLateMs, Milliseconds(late));
        schedule.totalLateMs += Milliseconds(late);
    }
    schedule.chunks += arrivals.size();
}

// The sum of the numbers before `label` on the driver's statistics lines for `when`.
std::uint64_t DriverCount(const std::string& log, std::string_view when, std::string_view label) {
    std::uint64_t total = 0;
    for (auto line = log.find(when); line != std::string::npos; line = log.find(when, line + 1)) {
        const auto at = log.find(label, line);
        const auto end = log.find('\n', line);
        if (at == std::string::npos || at > end) continue;
        auto digits = at;
        while (digits > 0 && log[digits - 1] == ' ') --digits;
        auto first = digits;
        while (first > 0 && std::isdigit(static_cast<unsigned char>(log[first - 1]))) --first;
        total += std::stoull(log.substr(first, digits - first));
    }
    return total;
}

// One busy process per processor at normal priority, for as long as the object lives: what a build
// or any other work does to a machine.
class BusyLoad {
public:
    explicit BusyLoad(std::size_t processes) {
        for (std::size_t index = 0; index < processes; ++index) {
            const pid_t child = fork();
            if (child < 0) {
                Stop();
                throw std::runtime_error("cannot start a busy process");
            }
            if (child == 0) {
                // Only system calls after the fork of a process with threads; it ends with the bench.
                prctl(PR_SET_PDEATHSIG, SIGKILL);
                const sched_param ordinary{};
                sched_setscheduler(0, SCHED_OTHER, &ordinary);
                volatile std::uint64_t spin = 0;
                for (;;) {
                    const std::uint64_t next = spin + 1;
                    spin = next;
                }
            }
            children_.push_back(child);
        }
    }
    ~BusyLoad() { Stop(); }
    BusyLoad(const BusyLoad&) = delete;
    BusyLoad& operator=(const BusyLoad&) = delete;

private:
    void Stop() noexcept {
        for (const pid_t child : children_) kill(child, SIGKILL);
        for (const pid_t child : children_) waitpid(child, nullptr, 0);
        children_.clear();
    }

    std::vector<pid_t> children_;
};

std::string LoadAverage() {
    const std::string text = test::FileText("/proc/loadavg");
    std::size_t end = 0;
    for (int field = 0; field < 3 && end != std::string::npos; ++field) end = text.find(' ', end + 1);
    return text.substr(0, end);
}

// `loadProcesses` busy processes during the measurement (0: idle).
void MeasureSixteenDevices(double seconds, std::size_t loadProcesses) {
    constexpr std::size_t kDevices = 16;
    const std::string loadBefore = LoadAverage();
    ServiceSide side("sixteen", false, kDevices);
    const pid_t service = side.StartService().Pid();
    std::vector<std::unique_ptr<Recorder>> recorders;
    std::vector<std::unique_ptr<Player>> players;
    for (std::size_t device = 0; device < kDevices; ++device) {
        recorders.push_back(std::make_unique<Recorder>(side.RecordingFifo(device), Recorder::Keep{.arrivals = true}));
        players.push_back(std::make_unique<Player>(side.PlaybackFifo(device), TestTone()));
    }
    for (const auto& recorder : recorders) {
        if (!recorder->WaitForChunks(1, std::chrono::seconds(30))) throw std::runtime_error("a device records nothing");
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));  // the engines' first passes
    std::optional<BusyLoad> load;
    if (loadProcesses > 0) {
        load.emplace(loadProcesses);
        std::this_thread::sleep_for(std::chrono::seconds(1));  // the scheduler has seen them
    }

    const double serviceBefore = CpuSeconds(service);
    const double driverBefore = CpuSeconds(side.Driver().Pid());
    const double clientsBefore = CpuSeconds(getpid());
    const Clock::time_point start = Clock::now();
    // What the system's scheduling alone costs: beside each recorder, a thread sleeping to the same
    // schedule at the same priority meanwhile.
    const Clock::time_point planned =
        start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    std::vector<std::vector<Clock::time_point>> wakes(kDevices);
    std::atomic<std::size_t> realTimeSleepers{0};
    std::vector<std::thread> sleepers;
    for (auto& times : wakes) {
        times.reserve(static_cast<std::size_t>(seconds / Seconds(kChunkPeriod)) + 2);
        sleepers.emplace_back([&] {
            if (UseAudioClientPriority()) ++realTimeSleepers;
            for (auto next = start + kChunkPeriod; next <= planned; next += kChunkPeriod) {
                std::this_thread::sleep_until(next);
                times.push_back(Clock::now());
            }
        });
    }
    std::this_thread::sleep_until(planned);
    for (auto& sleeper : sleepers) sleeper.join();
    const bool realTimeClients = realTimeSleepers.load() == kDevices;
    const Clock::time_point end = Clock::now();
    const double elapsed = Seconds(end - start);
    const double serviceShare = (CpuSeconds(service) - serviceBefore) / elapsed;
    const double driverShare = (CpuSeconds(side.Driver().Pid()) - driverBefore) / elapsed;
    const double clientsShare = (CpuSeconds(getpid()) - clientsBefore) / elapsed;
    load.reset();
    const std::string loadAfter = LoadAverage();

    // The service goes first, so that the driver's statistics of each control client end with
    // the recorders still there.
    side.StopService();
    Schedule schedule;
    for (const auto& recorder : recorders) AddLateness(recorder->Arrivals(), start, end, schedule);
    Schedule system;
    for (const auto& times : wakes) AddLateness(times, start, end, system);
    for (auto& player : players) player->Stop();
    for (auto& recorder : recorders) recorder->Stop();
    const std::string driverLog = side.StopDriver();
    const std::uint64_t droppedUnread = DriverCount(driverLog, "control client closed", " dropped unread");

    const auto expected = static_cast<std::size_t>(std::llround(elapsed / Seconds(kChunkPeriod))) * kDevices;
    std::printf("(c) %zu devices paced at 48 kHz for %.1f s, one vdm-service, a player and a recorder each, %s:\n",
                kDevices, elapsed,
                loadProcesses > 0 ? ("under load: " + std::to_string(loadProcesses) +
                                     " busy processes at normal priority").c_str()
                                  : "idle");
    std::printf("  machine load average (1, 5, 15 min) before %s, after %s; players, recorders and sleeping "
                "threads %s\n",
                loadBefore.c_str(), loadAfter.c_str(),
                realTimeClients ? ("at SCHED_FIFO " + std::to_string(kAudioClientPriority)).c_str()
                                : "at normal priority (real-time scheduling refused)");
    std::printf("  recorded chunks %zu of %zu on the 48 kHz schedule; lateness max %.3f ms, mean %.3f ms\n",
                schedule.chunks, expected, schedule.maxLateMs,
                schedule.chunks > 0 ? schedule.totalLateMs / static_cast<double>(schedule.chunks) : 0.0);
    std::printf("  missed deadlines (a recorder waiting more than a chunk period beyond the schedule): %zu\n",
                schedule.missed);
    std::printf("  beside them, %zu threads sleeping to the same schedule: lateness max %.3f ms, "
                "missed deadlines %zu\n",
                kDevices, system.maxLateMs, system.missed);
    std::printf("  recorders' missed deadlines with none of the sleeping threads' within 30 ms: %zu\n",
                MissesBeyondSystem(schedule, system, std::chrono::milliseconds(30)));
    std::printf("  driver: captured frames dropped unread (the service half a second behind): %llu\n",
                static_cast<unsigned long long>(droppedUnread));
    std::printf("  processor share of one core: vdm-service %.3f; context: players and recorders %.3f, driver %.3f\n",
                serviceShare, clientsShare, driverShare);
    std::printf("ratio vdm-service processor share per device: %.4f\n", serviceShare / kDevices);
    std::printf("ratio missed deadlines recorders/sleeping threads: %zu/%zu\n", schedule.missed, system.missed);
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 60;
    bool withLoad = false;
    for (int index = 1; index < argc; ++index) {
        const std::string_view argument = argv[index];
        constexpr std::string_view kSeconds = "--seconds";
        if (argument == kSeconds || argument.starts_with("--seconds=")) {
            std::string value;
            if (argument == kSeconds) {
                if (index + 1 >= argc) Fail("--seconds wants a number");
                value = argv[++index];
            } else {
                value = std::string(argument.substr(kSeconds.size() + 1));
            }
            seconds = std::atof(value.c_str());
            if (seconds <= 0) Fail("--seconds wants a positive number");
        } else if (argument == "--load") {
            withLoad = true;
        }
    }
    if (geteuid() != 0) {
        std::printf("processing_bench: skipped, the reference driver runs as root\n");
        return 0;
    }
    for (const fs::path& needed : {test::BuiltProgram("vdm-vaudiod"), test::BuiltProgram("vdm-service"),
                                   test::EngineLibrary(), test::VariantLibrary(kPassThrough)}) {
        if (!fs::exists(needed)) Fail(needed.string() + " is not built beside the bench");
    }
    // A device that goes away while a player writes must not end the bench.
    signal(SIGPIPE, SIG_IGN);
    try {
        MeasureLatency();
        MeasureThroughput();
        MeasureSixteenDevices(seconds, 0);
        if (withLoad) {
            MeasureSixteenDevices(seconds, std::max(1u, std::thread::hardware_concurrency()));
        }
    } catch (const std::exception& error) {
        Fail(error.what());
    }
    return 0;
}
