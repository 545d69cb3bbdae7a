/*
 * Runs the driver and the service as child processes in a private root and streams float samples
 * through the devices' FIFOs while a bench measures. Readiness is seen from outside, in a child's
 * log or by a path that appears in the root. The driver has to run first; the names gathered while
 * adding devices then give the FIFO paths and the number of instances to wait for. Player and
 * Recorder each give one descriptor to one thread, which closes it when its loop ends.
 */
#include "bench/service_side.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <numbers>
#include <sstream>
#include <stdexcept>

#include "bench/control_file_round_trips.h"
#include "tests/service/engine/engine_files.h"
#include "tests/support/environment_scope.h"
#include "tests/support/file_text.h"
#include "tests/support/run_process.h"
#include "tests/support/service_tool.h"
#include "tests/support/wait_until.h"


namespace vdm::bench {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kServiceSampleRate = 48000;

}  // namespace

ChildProcess::ChildProcess(const fs::path& program, const std::vector<std::string>& arguments,
                           const fs::path& logFile)
    : log_(logFile) {
    pid_ = test::StartLoggedProcess(program, test::CommandLine(program.string(), arguments), log_);
}

// pid_ is -1 once the child was reaped, and kill with -1 would signal every process this one may
// signal, so the check comes first. The wait after SIGKILL leaves no zombie.
ChildProcess::~ChildProcess() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
}

std::string ChildProcess::Log() const { return test::FileText(log_); }

// Reads the whole log again on each try and counts overlapping matches too: aa is found twice in
// aaa. The text is looked for before the child's state, so a child that wrote enough and then
// ended still counts as a success.
bool ChildProcess::WaitForLog(std::string_view text, std::size_t count, std::chrono::milliseconds timeout) {
    return test::WaitUntil([&] {
        const std::string log = Log();
        std::size_t found = 0;
        for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++found;
        if (found >= count) return true;
        // Ended early: nothing more will come.
        int status = 0;
        if (pid_ > 0 && waitpid(pid_, &status, WNOHANG) == pid_) {
            // The wait has reaped the child and its number may be given to another process, so
            // Stop and the destructor must not signal it.
            pid_ = -1;
            throw std::runtime_error("a child ended early:\n" + Log());
        }
        return false;
    }, timeout);
}

// SIGKILL and a blocking wait follow only on a time-out. An exit with 3 returns 3, a death by
// SIGKILL returns 128 + 9 = 137, and -1 means that no child was left to stop.
int ChildProcess::Stop() {
    if (pid_ <= 0) return -1;
    kill(pid_, SIGTERM);
    int status = 0;
    const bool ended =
        test::WaitUntil([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, std::chrono::seconds(20));
    if (!ended) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
    }
    pid_ = -1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 128 + WTERMSIG(status);
}

double CpuSeconds(pid_t pid) {
    const std::string stat = test::FileText("/proc/" + std::to_string(pid) + "/stat");
    // The fields after the command name, which is in parentheses and may hold spaces: state is
    // field 3, utime field 14 and stime field 15.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) throw std::runtime_error("no /proc stat for " + std::to_string(pid));
    std::istringstream fields(stat.substr(close + 1));
    std::string field;
    unsigned long long utime = 0;
    unsigned long long stime = 0;
    for (int number = 3; number <= 15 && fields >> field; ++number) {
        if (number == 14) utime = std::stoull(field);
        if (number == 15) stime = std::stoull(field);
    }
    // Both fields count clock ticks: 250 + 50 at 100 ticks a second are 3.0 seconds.
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// When the installation throws, the members end as they were made: the driver is killed, then the
// root goes.
ServiceSide::ServiceSide(std::string_view name, bool freeRun, std::size_t devices)
    : root_("vdm-bench-" + std::string(name)) {
    Install(freeRun, devices);
}

void ServiceSide::Install(bool freeRun, std::size_t devices) {
    std::vector<std::string> arguments{"--verbose"};
    if (freeRun) arguments.push_back("--free-run");
    {
        // The driver reaches no PipeWire of the machine's session: its runtime folder is one of the
        // root's that has no socket (the child keeps the setting; this process gets its own back).
        test::EnvironmentScope noPipeWire;
        if (!noPipeWire.Set("PIPEWIRE_RUNTIME_DIR", (root_.Path() / "no-pipewire").string()) ||
            !noPipeWire.Set("PIPEWIRE_REMOTE", std::nullopt)) {
            throw std::runtime_error("cannot keep vdm-vaudiod away from PipeWire");
        }
        driver_ = std::make_unique<ChildProcess>(test::BuiltProgram("vdm-vaudiod"), arguments,
                                                 root_.Path() / "vaudiod.log");
    }
    if (!driver_->WaitForLog("running on system root")) throw std::runtime_error("the driver did not start");

    const test::ProcessResult installed = test::RunServiceTool({"-D"});
    if (installed.exitCode != 0) throw std::runtime_error("vdm-service -D failed: " + installed.err);
    for (std::size_t device = 0; device < devices; ++device) {
        const test::ProcessResult added = test::RunServiceTool({"-a"});
        if (added.exitCode != 0 || added.out.size() < 2) throw std::runtime_error("vdm-service -a failed: " + added.err);
        std::string keyName = added.out.substr(0, added.out.find('\n'));
        std::string instanceId = keyName;
        std::replace(instanceId.begin(), instanceId.end(), '#', '\\');
        const fs::path control = root_.Path() / "run" / "vdm" / "interfaces" / kDeviceInterfaceClass /
                                 ("\\\\?\\" + keyName + "#" + kDeviceInterfaceClass) / "Control";
        if (!test::WaitUntil([&] { return fs::exists(control); }, std::chrono::seconds(20))) {
            throw std::runtime_error("the driver did not start " + instanceId + ":\n" + driver_->Log());
        }
        keyNames_.push_back(std::move(keyName));
        instanceIds_.push_back(std::move(instanceId));
    }
}

ServiceSide::~ServiceSide() {
    // Ended as a user ends them, so that the driver leaves no device behind in the root.
    if (service_) service_->Stop();
    if (driver_) driver_->Stop();
}

fs::path ServiceSide::PlaybackFifo(std::size_t device) const {
    return root_.Path() / "run" / "vdm" / "endpoints" / keyNames_.at(device) / "playback";
}

fs::path ServiceSide::RecordingFifo(std::size_t device) const {
    return root_.Path() / "run" / "vdm" / "endpoints" / keyNames_.at(device) / "recording";
}

// Reading after the stop includes what the driver logs as it ends. driver_ is kept, and the Stop
// in the destructor then returns at once.
std::string ServiceSide::StopDriver() {
    driver_->Stop();
    return driver_->Log();
}

ChildProcess& ServiceSide::StartService(const std::string& variant) {
    fs::path program = test::BuiltProgram("vdm-service");
    if (!variant.empty()) {
        const fs::path folder = root_.Path() / ("engine-" + variant);
        fs::create_directories(folder);
        test::CopyInto(test::VariantLibrary(variant), folder);
        program = test::CopyInto(program, folder);
    }
    // A log per start keeps the count below to this run; in a shared one, lines of an earlier
    // service would satisfy it.
    const fs::path log = root_.Path() / ("service-" + std::to_string(++services_) + ".log");
    service_ = std::make_unique<ChildProcess>(program, std::vector<std::string>{"-v"}, log);
    if (!service_->WaitForLog("Instance added: ", instanceIds_.size())) {
        throw std::runtime_error("vdm-service did not take every device:\n" + service_->Log());
    }
    return *service_;
}

void ServiceSide::StopService() {
    const int code = service_->Stop();
    if (code != 0) throw std::runtime_error("vdm-service ended with " + std::to_string(code) + ":\n" + service_->Log());
    service_.reset();
}

bool UseAudioClientPriority() noexcept {
    const sched_param parameters{.sched_priority = kAudioClientPriority};
    return pthread_setschedparam(pthread_self(), SCHED_FIFO, &parameters) == 0;
}

// loop needs at least one sample, since Run takes its position modulo the size in bytes.
Player::Player(const fs::path& fifo, std::vector<float> loop) : bytes_(loop.size() * sizeof(float)) {
    std::memcpy(bytes_.data(), loop.data(), bytes_.size());
    // Non-blocking, so that a stop is seen while the device holds the player back.
    const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    // A non-blocking open for writing fails with ENXIO while no process has the FIFO open for
    // reading, so the driver has to hold its end by now.
    if (fd < 0) throw std::runtime_error("cannot open " + fifo.string() + ": " + std::strerror(errno));
    thread_ = std::thread([this, fd] { Run(fd); });
}

Player::~Player() { Stop(); }

// The flag is seen within about 100 ms, the limit of one poll. A second call, such as the
// destructor's, finds nothing to join.
void Player::Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
}

void Player::Run(int fd) {
    UseAudioClientPriority();  // refused or not, as the bench's sleeping thread reports
    std::size_t at = 0;
    while (!stop_.load(std::memory_order_relaxed)) {
        pollfd room{fd, POLLOUT, 0};
        if (poll(&room, 1, 100) <= 0) continue;
        const ssize_t written = write(fd, bytes_.data() + at, bytes_.size() - at);
        if (written < 0) {
            if (errno == EAGAIN || errno == EINTR) continue;
            break;  // the device went away
        }
        // A write may take only part, even of a sample, so the next goes on at the exact byte.
        // With 192000 bytes, 2000 written at 190000 lead back to 0.
        at = (at + static_cast<std::size_t>(written)) % bytes_.size();
    }
    close(fd);
}

Recorder::Recorder(const fs::path& fifo, Keep keep) : keep_(keep) {
    const int fd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("cannot open " + fifo.string() + ": " + std::strerror(errno));
    thread_ = std::thread([this, fd] { Run(fd); });
}

Recorder::~Recorder() { Stop(); }

void Recorder::Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
}

std::size_t Recorder::Chunks() const noexcept { return static_cast<std::size_t>(Bytes() / kChunkBytes); }

bool Recorder::WaitForChunks(std::size_t chunks, std::chrono::milliseconds timeout) const {
    return test::WaitUntil([&] { return Chunks() >= chunks; }, timeout);
}

std::vector<Clock::time_point> Recorder::Arrivals() const {
    const std::lock_guard lock(mutex_);
    return arrivals_;
}

std::vector<float> Recorder::Samples() const {
    const std::lock_guard lock(mutex_);
    // A read can end inside a sample, so only whole ones are copied: 4098 bytes give 1024 floats
    // and leave 2 bytes out.
    std::vector<float> samples(samples_.size() / sizeof(float));
    std::memcpy(samples.data(), samples_.data(), samples.size() * sizeof(float));
    return samples;
}

void Recorder::Run(int fd) {
    UseAudioClientPriority();  // likewise
    std::vector<std::uint8_t> buffer(65536);
    std::uint64_t total = 0;
    while (!stop_.load(std::memory_order_relaxed)) {
        pollfd ready{fd, POLLIN, 0};
        if (poll(&ready, 1, 100) < 0 && errno != EINTR) break;
        const ssize_t got = read(fd, buffer.data(), buffer.size());
        const Clock::time_point now = Clock::now();
        if (got <= 0) {
            // No writer yet (the driver opens its end at its next chunk) or nothing there.
            if (got == 0 || errno == EAGAIN || errno == EINTR) {
                // Without a writer read returns 0 and poll may report a hang-up at once, so the
                // pause keeps this loop from spinning at real-time priority.
                if (got == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            break;
        }
        const auto bytes = static_cast<std::uint64_t>(got);
        {
            const std::lock_guard lock(mutex_);
            if (keep_.samples) samples_.insert(samples_.end(), buffer.begin(), buffer.begin() + got);
            if (keep_.arrivals) {
                // Adds one time for each chunk that this read completes. If a chunk had 1000
                // bytes, 1200 bytes after 900 would complete chunks 0 and 1 with the same time,
                // and 100 bytes would count towards chunk 2.
                for (std::uint64_t chunk = total / kChunkBytes; chunk < (total + bytes) / kChunkBytes; ++chunk) {
                    arrivals_.push_back(now);
                }
            }
        }
        total += bytes;
        // Stored after the vectors are filled, so a bench that sees n chunks here also finds their
        // times and samples when it locks.
        bytes_.store(total, std::memory_order_release);
    }
    close(fd);
}

Clock::time_point GridStart(const std::vector<Clock::time_point>& arrivals) {
    if (arrivals.empty()) throw std::runtime_error("no chunk arrived");
    // Starts at zero, the offset of chunk 0 from itself. With a period of 10 ms and arrivals at 0,
    // 9 and 21 ms the offsets are 0, -1 and 1, so the grid starts at -1 ms with points at -1, 9
    // and 19.
    Clock::duration earliest = Clock::duration::zero();
    for (std::size_t index = 0; index < arrivals.size(); ++index) {
        earliest = std::min(earliest, arrivals[index] - (arrivals.front() + ChunkPeriods(index)));
    }
    return arrivals.front() + earliest;
}

std::vector<float> TestTone() {
    // 1000 Hz makes whole cycles of 48 samples in the second, so the end joins the start without a
    // jump when a Player repeats it. Sample 12 is a quarter cycle in and reaches the peak of 0.5.
    std::vector<float> tone(kServiceSampleRate);
    for (std::size_t index = 0; index < tone.size(); ++index) {
        tone[index] = 0.5f * static_cast<float>(std::sin(2.0 * std::numbers::pi * 1000.0 * static_cast<double>(index) /
                                                          static_cast<double>(kServiceSampleRate)));
    }
    return tone;
}

}  // namespace vdm::bench
