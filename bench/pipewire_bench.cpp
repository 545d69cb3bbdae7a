// The reference driver's devices in PipeWire (Linux, as root), against a private PipeWire and
// WirePlumber of the bench's own (a session bus, runtime and state folders in a system root of its
// own), with vdm-service and the reference engine processing the device:
//   (a) added latency: a PipeWire client of the bench (two streams, as pw-cat plays and records)
//       plays silence with a 10 ms full-scale burst every half second into the device's sink and
//       records its source; the time from a burst's first frame being handed to PipeWire to its
//       onset in the recording, against the same client through a plain pw-loopback (a virtual sink
//       looped to a virtual source) with the same buffer size (node.latency 256/48000 everywhere),
//       as a ratio;
//   (b) a long run (--seconds N, default 60; --minutes M): the same bursts for the whole run; drift
//       as the change of the latency from the run's first to its last twenty bursts (a path whose
//       two ends ran on different clocks would show it growing or shrinking); bursts lost; and the
//       driver's own counts of its nodes' xruns and late cycles, and the bench client's.
// Other arguments (bench.sh passes the benchmark library's flags to every bench) are ignored.
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <numbers>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>

#include "tests/reference/driver/pipewire_session.h"
#include "tests/support/run_process.h"
#include "tests/support/service_tool.h"
#include "tests/support/temporary_system_root.h"
#include "tests/support/wait_until.h"

// PipeWire's calls are C macros, casts and designated initialisers included.
#pragma GCC diagnostic ignored "-Wold-style-cast"
#pragma GCC diagnostic ignored "-Wpedantic"

namespace {

using namespace vdm;
namespace fs = std::filesystem;

constexpr std::uint32_t kRate = 48000;
constexpr std::uint32_t kBurstPeriod = kRate / 2;  // a burst every half second
constexpr std::uint32_t kBurstFrames = kRate / 100;
constexpr const char* kLatency = "256/48000";
constexpr std::size_t kMaximumEvents = 1 << 16;

[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "pipewire_bench: %s\n", what.c_str());
    std::exit(1);
}

std::uint64_t NowNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(now.tv_nsec);
}

double Median(std::vector<double> values) {
    if (values.empty()) return NAN;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Times in nanoseconds of events found in the real-time thread, kept without locks or allocation.
struct EventTimes {
    std::vector<std::uint64_t> times = std::vector<std::uint64_t>(kMaximumEvents);
    std::atomic<std::size_t> count{0};
    void Add(std::uint64_t time) {
        const std::size_t index = count.load(std::memory_order_relaxed);
        if (index >= times.size()) return;
        times[index] = time;
        count.store(index + 1, std::memory_order_release);
    }
    std::vector<std::uint64_t> Snapshot() const {
        return std::vector<std::uint64_t>(times.begin(),
                                          times.begin() + static_cast<std::ptrdiff_t>(count.load(std::memory_order_acquire)));
    }
};

// The bench's PipeWire client: a player into `sink` and a recorder of `source`.
class Client {
public:
    Client(const std::string& sink, const std::string& source) {
        loop_ = pw_thread_loop_new("pipewire-bench", nullptr);
        context_ = pw_context_new(pw_thread_loop_get_loop(loop_), nullptr, 0);
        if (loop_ == nullptr || context_ == nullptr || pw_thread_loop_start(loop_) != 0) Fail("no PipeWire client");
        pw_thread_loop_lock(loop_);
        core_ = pw_context_connect(context_, nullptr, 0);
        if (core_ == nullptr) Fail("cannot connect to the bench's PipeWire");
        player_ = Stream(sink, true);
        recorder_ = Stream(source, false);
        pw_thread_loop_unlock(loop_);
    }
    ~Client() {
        pw_thread_loop_lock(loop_);
        pw_stream_destroy(player_);
        pw_stream_destroy(recorder_);
        pw_core_disconnect(core_);
        pw_thread_loop_unlock(loop_);
        pw_thread_loop_stop(loop_);
        pw_context_destroy(context_);
        pw_thread_loop_destroy(loop_);
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    std::vector<std::uint64_t> Played() const { return played_.Snapshot(); }
    std::vector<std::uint64_t> Recorded() const { return recorded_.Snapshot(); }
    std::uint64_t RecordedFrames() const { return recordedFrames_.load(); }
    std::uint64_t FirstRecordedNs() const { return firstRecorded_.load(); }
    std::uint64_t LastRecordedNs() const { return lastRecorded_.load(); }
    std::uint64_t Underruns() const { return underruns_.load(); }

private:
    pw_stream* Stream(const std::string& target, bool playing) {
        pw_properties* properties = pw_properties_new(
            PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, playing ? "Playback" : "Capture", PW_KEY_MEDIA_ROLE,
            "Music", PW_KEY_NODE_LATENCY, kLatency, PW_KEY_TARGET_OBJECT, target.c_str(), nullptr);
        pw_stream* stream = pw_stream_new(core_, playing ? "bench-player" : "bench-recorder", properties);
        auto& hooks = playing ? playerHooks_ : recorderHooks_;
        hooks.events.version = PW_VERSION_STREAM_EVENTS;
        hooks.events.process = playing ? [](void* data) { static_cast<Client*>(data)->Play(); }
                                       : [](void* data) { static_cast<Client*>(data)->Record(); };
        pw_stream_add_listener(stream, &hooks.listener, &hooks.events, this);
        std::uint8_t buffer[512];
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
        spa_audio_info_raw format{};
        format.format = SPA_AUDIO_FORMAT_F32;
        format.rate = kRate;
        format.channels = 1;
        format.position[0] = SPA_AUDIO_CHANNEL_MONO;
        const spa_pod* params[1] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &format)};
        pw_stream_connect(stream, playing ? PW_DIRECTION_OUTPUT : PW_DIRECTION_INPUT, PW_ID_ANY,
                          static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_RT_PROCESS |
                                                       PW_STREAM_FLAG_MAP_BUFFERS),
                          params, 1);
        return stream;
    }

    // The data thread runs as a real audio client's does (its server gives it the real-time FIFO
    // policy at a moderate priority, below the driver's loop and the service's audio threads).
    void RealTimeOnce() {
        if (realTime_.exchange(true)) return;
        const sched_param parameters{.sched_priority = 50};
        pthread_setschedparam(pthread_self(), SCHED_FIFO, &parameters);
    }

    void Play() {
        RealTimeOnce();
        pw_buffer* buffer = pw_stream_dequeue_buffer(player_);
        if (buffer == nullptr) {
            underruns_.fetch_add(1);
            return;
        }
        spa_data& data = buffer->buffer->datas[0];
        auto frames = static_cast<std::uint32_t>(data.maxsize / sizeof(float));
        if (buffer->requested != 0) frames = std::min<std::uint32_t>(frames, static_cast<std::uint32_t>(buffer->requested));
        auto* out = static_cast<float*>(data.data);
        const std::uint64_t now = NowNs();
        for (std::uint32_t index = 0; index < frames; ++index, ++playedFrame_) {
            const std::uint64_t inPeriod = playedFrame_ % kBurstPeriod;
            if (inPeriod == 0) played_.Add(now + index * 1'000'000'000ull / kRate);
            out[index] = inPeriod < kBurstFrames
                             ? static_cast<float>(std::sin(2.0 * std::numbers::pi * 997.0 * static_cast<double>(inPeriod) / kRate))
                             : 0.0f;
        }
        data.chunk->offset = 0;
        data.chunk->stride = sizeof(float);
        data.chunk->size = frames * static_cast<std::uint32_t>(sizeof(float));
        pw_stream_queue_buffer(player_, buffer);
    }

    void Record() {
        RealTimeOnce();
        pw_buffer* buffer = pw_stream_dequeue_buffer(recorder_);
        if (buffer == nullptr) return;
        const spa_data& data = buffer->buffer->datas[0];
        const std::uint32_t offset = std::min(data.chunk->offset, data.maxsize);
        const auto frames = static_cast<std::uint32_t>(std::min(data.chunk->size, data.maxsize - offset) / sizeof(float));
        const auto* in = reinterpret_cast<const float*>(static_cast<const std::uint8_t*>(data.data) + offset);
        const std::uint64_t now = NowNs();
        if (firstRecorded_.load() == 0) firstRecorded_.store(now);
        lastRecorded_.store(now);
        for (std::uint32_t index = 0; index < frames; ++index, ++recordedFrame_) {
            // An onset: loud after at least a quarter of a period of quiet.
            if (std::abs(in[index]) > 0.1f) {
                if (recordedFrame_ - lastLoud_ > kBurstPeriod / 4) recorded_.Add(now + index * 1'000'000'000ull / kRate);
                lastLoud_ = recordedFrame_;
            }
        }
        recordedFrames_.fetch_add(frames);
        pw_stream_queue_buffer(recorder_, buffer);
    }

    struct Hooks {
        spa_hook listener{};
        pw_stream_events events{};
    };
    pw_thread_loop* loop_ = nullptr;
    pw_context* context_ = nullptr;
    pw_core* core_ = nullptr;
    pw_stream* player_ = nullptr;
    pw_stream* recorder_ = nullptr;
    Hooks playerHooks_;
    Hooks recorderHooks_;
    std::uint64_t playedFrame_ = 0;
    std::uint64_t recordedFrame_ = 0;
    std::uint64_t lastLoud_ = 0;
    EventTimes played_;
    EventTimes recorded_;
    std::atomic<std::uint64_t> recordedFrames_{0};
    std::atomic<std::uint64_t> firstRecorded_{0};
    std::atomic<std::uint64_t> lastRecorded_{0};
    std::atomic<std::uint64_t> underruns_{0};
    std::atomic<bool> realTime_{false};
};

struct Latencies {
    std::vector<double> milliseconds;  // one per recorded burst, in order
    std::size_t played = 0;            // bursts played while the recorder ran
};

// Each recorded onset against the last burst played before it.
Latencies Match(const Client& client) {
    const std::vector<std::uint64_t> played = client.Played();
    const std::vector<std::uint64_t> recorded = client.Recorded();
    Latencies result;
    for (const std::uint64_t onset : recorded) {
        const auto after = std::upper_bound(played.begin(), played.end(), onset);
        if (after == played.begin()) continue;
        const double milliseconds = static_cast<double>(onset - *std::prev(after)) / 1e6;
        if (milliseconds < 250.0) result.milliseconds.push_back(milliseconds);
    }
    const std::uint64_t first = client.FirstRecordedNs();
    const std::uint64_t last = client.LastRecordedNs();
    for (const std::uint64_t burst : played) result.played += static_cast<std::size_t>(burst >= first && burst + 250'000'000 < last);
    return result;
}

bool WaitForNodes(const test::vaudiod::PipeWireSession& session, const std::vector<std::string>& names) {
    return test::WaitUntil(
        [&] {
            std::size_t found = 0;
            for (const auto& node : session.Nodes()) found += static_cast<std::size_t>(std::ranges::count(names, node.name));
            return found == names.size();
        },
        std::chrono::seconds(30));
}

// Runs the client for `seconds` on the two nodes and matches what it played and recorded.
struct Run {
    Latencies latencies;
    std::uint64_t clientUnderruns = 0;
};
Run Measure(const std::string& sink, const std::string& source, double seconds) {
    Client client(sink, source);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    Run run;
    run.latencies = Match(client);
    run.clientUnderruns = client.Underruns();
    return run;
}

double MedianOf(const std::vector<double>& values, std::size_t from, std::size_t count) {
    from = std::min(from, values.size());
    count = std::min(count, values.size() - from);
    return Median(std::vector<double>(values.begin() + static_cast<std::ptrdiff_t>(from),
                                      values.begin() + static_cast<std::ptrdiff_t>(from + count)));
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 60;
    for (int index = 1; index < argc; ++index) {
        const std::string_view argument = argv[index];
        if ((argument == "--seconds" || argument == "--minutes") && index + 1 < argc) {
            seconds = std::atof(argv[++index]) * (argument == "--minutes" ? 60.0 : 1.0);
            if (seconds < 15) Fail("the long run wants at least 15 seconds");
        }
    }
    if (geteuid() != 0) {
        std::printf("pipewire_bench: skipped, the reference driver runs as root\n");
        return 0;
    }
    if (const auto missing = test::vaudiod::PipeWireSession::Missing()) {
        std::printf("pipewire_bench: skipped, %s\n", missing->c_str());
        return 0;
    }
    signal(SIGPIPE, SIG_IGN);
    pw_init(&argc, &argv);
    try {
        test::TemporarySystemRoot root("vdm-pipewire-bench");
        test::vaudiod::PipeWireSession session(root.Path(), root.Path() / "session");
        if (!session.Ready()) Fail("the private PipeWire did not start:\n" + session.Logs());

        // The baseline first, alone in the graph: a plain loopback of the same buffer size.
        const std::string loopProps = std::string("node.latency=") + kLatency + " audio.channels=1 audio.position=[ MONO ]";
        double loopback = NAN;
        {
            test::vaudiod::DaemonProcess loop(
                root.Path(),
                {"-n", "bench-loop", "-c", "1", "-m", "[ MONO ]", "--capture-props",
                 "media.class=Audio/Sink node.name=bench.loop.sink " + loopProps, "--playback-props",
                 "media.class=Audio/Source node.name=bench.loop.source " + loopProps},
                root.Path() / "pw-loopback.log", "/usr/bin/pw-loopback");
            if (!WaitForNodes(session, {"bench.loop.sink", "bench.loop.source"})) Fail("no loopback:\n" + loop.Log());
            const Run run = Measure("bench.loop.sink", "bench.loop.source", 12);
            loopback = Median(run.latencies.milliseconds);
            std::printf("pw-loopback (baseline): median %.2f ms over %zu bursts\n", loopback,
                        run.latencies.milliseconds.size());
            loop.Signal(SIGTERM);
            loop.WaitForExit();
        }

        test::vaudiod::DaemonProcess driver(root.Path(), {"--verbose"}, root.Path() / "vaudiod.log");
        if (!driver.WaitForLog("PipeWire: connected to ")) Fail("the driver did not reach PipeWire:\n" + driver.Log());
        for (const auto& arguments : {std::vector<std::string>{"-D"}, std::vector<std::string>{"-a"}}) {
            const test::ProcessResult result = test::RunServiceTool(arguments);
            if (result.exitCode != 0) Fail("vdm-service " + arguments.front() + ": " + result.err);
        }
        test::vaudiod::DaemonProcess service(root.Path(), {"-v"}, root.Path() / "service.log",
                                             test::BuiltProgram("vdm-service"));
        if (!service.WaitForLog("Instance added: ")) Fail("no instance:\n" + service.Log());
        if (!WaitForNodes(session, {"vdm.root_media_0000.sink", "vdm.root_media_0000.source"})) {
            Fail("no device nodes:\n" + driver.Log());
        }
        std::this_thread::sleep_for(std::chrono::seconds(1));  // the engine's instance settles

        std::printf("long run: %.0f s of bursts through the device and the service...\n", seconds);
        std::fflush(stdout);
        const Run run = Measure("vdm.root_media_0000.sink", "vdm.root_media_0000.source", seconds);
        const std::vector<double>& latencies = run.latencies.milliseconds;
        const double device = Median(latencies);
        std::printf("device through the service: median %.2f ms over %zu bursts (first 20: %.2f ms, last 20: %.2f ms)\n",
                    device, latencies.size(), MedianOf(latencies, 0, 20),
                    MedianOf(latencies, latencies.size() > 20 ? latencies.size() - 20 : 0, 20));
        std::printf("added latency: %.2f ms against pw-loopback's %.2f ms: ratio %.2f\n", device, loopback,
                    device / loopback);
        const double drift = MedianOf(latencies, latencies.size() > 20 ? latencies.size() - 20 : 0, 20) -
                             MedianOf(latencies, 0, 20);
        std::printf("drift over %.0f s: latency %+.2f ms (%+.1f ppm of the run)\n", seconds, drift,
                    drift / 1000.0 / seconds * 1e6);
        std::printf("bursts: %zu played while recording, %zu recorded (%zu lost); bench client underruns: %llu\n",
                    run.latencies.played, latencies.size(),
                    run.latencies.played > latencies.size() ? run.latencies.played - latencies.size() : 0,
                    static_cast<unsigned long long>(run.clientUnderruns));

        service.Signal(SIGTERM);
        service.WaitForExit();
        driver.Signal(SIGTERM);
        driver.WaitForExit();
        // The driver's own counts, logged as its nodes go.
        const std::string log = driver.Log();
        for (auto at = log.find("PipeWire sink: "); at != std::string::npos; at = log.find("PipeWire sink: ", at + 1)) {
            const auto end = log.find('\n', at);
            std::printf("driver: %s\n", log.substr(at, end - at).c_str());
        }
    } catch (const std::exception& error) {
        Fail(error.what());
    }
    return 0;
}
