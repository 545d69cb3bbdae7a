// The whole service side for benches (Linux, as root): the reference driver in a system root of its
// own with devices added the way a user adds them (vdm-service's device commands, run from the
// folder that holds the driver's INF file), vdm-service in processing mode on it, and players and
// recorders on the devices' FIFOs (mono 48 kHz float32 LE). Failures throw std::runtime_error.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/control_file_round_trips.h"
#include "tests/support/temporary_system_root.h"

namespace vdm::bench {

using Clock = std::chrono::steady_clock;

// A program run as a child, its standard output and error going to a log file.
class ChildProcess {
public:
    ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                 const std::filesystem::path& logFile);
    ~ChildProcess();  // kills it when it still runs
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t Pid() const noexcept { return pid_; }
    std::string Log() const;
    // Waits until the log holds `text` `count` times; false when the child ended or time ran out.
    bool WaitForLog(std::string_view text, std::size_t count = 1,
                    std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // SIGTERM and wait (SIGKILL after 20 s): its exit code, 128 + signal when killed.
    int Stop();

private:
    pid_t pid_ = -1;
    std::filesystem::path log_;
};

// User plus system processor time a process has used so far (/proc/<pid>/stat), in seconds.
double CpuSeconds(pid_t pid);

// A system root of its own with the reference driver running in it and `devices` devices added.
// VDM_SYSROOT of this process names it while the object lives (one at a time).
class ServiceSide {
public:
    // `freeRun`: the driver without its 48 kHz clock (reads complete at once).
    ServiceSide(std::string_view name, bool freeRun, std::size_t devices);
    ~ServiceSide();
    ServiceSide(const ServiceSide&) = delete;
    ServiceSide& operator=(const ServiceSide&) = delete;

    const std::vector<std::string>& InstanceIds() const noexcept { return instanceIds_; }
    std::filesystem::path PlaybackFifo(std::size_t device) const;
    std::filesystem::path RecordingFifo(std::size_t device) const;

    ChildProcess& Driver() { return *driver_; }
    // Stops the driver; its log (the transfer statistics of every device) stays readable.
    std::string StopDriver();

    // vdm-service in processing mode with the built engine, or with the engine variant `variant`
    // (the program copied into a folder beside that library); returns once every device has its
    // instance.
    ChildProcess& StartService(const std::string& variant = {});
    // SIGTERM and wait; throws when it does not end with 0.
    void StopService();

private:
    // The driver started, its package installed and the devices added.
    void Install(bool freeRun, std::size_t devices);

    test::TemporarySystemRoot root_;
    std::unique_ptr<ChildProcess> driver_;
    std::unique_ptr<ChildProcess> service_;
    std::vector<std::string> instanceIds_;
    std::vector<std::string> keyNames_;
    int services_ = 0;
};

// The priority of the players' and recorders' threads: the real-time FIFO policy at a moderate
// priority, as an audio server gives its clients, below the driver's loop and the service's audio
// threads.
inline constexpr int kAudioClientPriority = 50;

// Puts the calling thread under SCHED_FIFO at kAudioClientPriority; false when the system refuses
// (the thread then runs as it was).
bool UseAudioClientPriority() noexcept;

// Plays `loop` into a playback FIFO over and over, as fast as the device takes it, until stopped;
// its thread runs at the audio client priority.
class Player {
public:
    Player(const std::filesystem::path& fifo, std::vector<float> loop);
    ~Player();
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;
    void Stop();

private:
    void Run(int fd);

    std::vector<std::uint8_t> bytes_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Records a recording FIFO from its construction on, its thread at the audio client priority:
// counts the bytes, and keeps the samples and the arrival time of every whole chunk when asked to.
class Recorder {
public:
    struct Keep {
        bool samples = false;
        bool arrivals = false;
    };
    Recorder(const std::filesystem::path& fifo, Keep keep);
    ~Recorder();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    std::uint64_t Bytes() const noexcept { return bytes_.load(std::memory_order_acquire); }
    std::size_t Chunks() const noexcept;
    // Waits until `chunks` whole chunks arrived; false after the time-out.
    bool WaitForChunks(std::size_t chunks, std::chrono::milliseconds timeout) const;
    // Copies, taken while it records.
    std::vector<Clock::time_point> Arrivals() const;
    std::vector<float> Samples() const;
    void Stop();

private:
    void Run(int fd);

    Keep keep_;
    std::atomic<std::uint64_t> bytes_{0};
    mutable std::mutex mutex_;  // the vectors; the bench reads them while the recorder runs
    std::vector<Clock::time_point> arrivals_;
    std::vector<std::uint8_t> samples_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// `count` chunk periods.
inline Clock::duration ChunkPeriods(std::size_t count) {
    return std::chrono::duration_cast<Clock::duration>(kChunkPeriod) * static_cast<Clock::rep>(count);
}

// The earliest grid of chunk periods under `arrivals`: the time of chunk 0 on it, every arrival at
// or after its grid point.
Clock::time_point GridStart(const std::vector<Clock::time_point>& arrivals);

// Mono 48 kHz tone at half scale, one second.
std::vector<float> TestTone();

}  // namespace vdm::bench
