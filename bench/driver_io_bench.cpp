// The service's driver I/O (CDriver over the control file) against the reference driver, run as a
// child in a system root of its own (needs root: the device tree is HKLM's):
//   free-running: chunks per second, one write plus one read of 480 x 4 bytes per chunk, against
//     the baseline of the same two exchanges over a plain Unix socket pair with an answering
//     thread, measured in the same run; printed as a ratio;
//   paced: for --paced-seconds (default 10) the completion times of reads at the 48 kHz pace,
//     their lateness against the chunk grid (max, mean, missed deadlines = more than a chunk
//     late), beside a thread sleeping to the same grid at the same time (the system's own jitter).
// Other arguments (bench.sh passes the benchmark library's flags to every bench) are ignored.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <numeric>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/control_file_round_trips.h"
#include "platform/devices/control_file.h"
#include "platform/devices/standin/wire_protocol.h"
#include "platform/core/guid.h"
#include "platform/registry/registry.h"
#include "platform/core/system_error.h"
#include "service/driver/driver.h"
#include "tests/platform/devices/vaudiod_process.h"
#include "tests/support/registry_bytes.h"
#include "tests/support/temporary_system_root.h"

namespace {

using namespace vdm;
using platform::TransferDirection;
using Steady = std::chrono::steady_clock;
using platform::stand_in::MessageHeader;
using platform::stand_in::MessageType;

using bench::ControlFileChunksPerSecond;
using bench::kChunkBytes;
using bench::kChunkPeriod;
constexpr std::uint32_t kFrames = bench::kChunkFrames;
constexpr const char* kInstanceId = "ROOT\\MEDIA\\0000";

[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "driver_io_bench: %s\n", what.c_str());
    std::exit(1);
}

// The node as the device installation writes it; the driver starts a device for it.
void WriteNode() {
    platform::RegistryKey node;
    if (platform::RegistryKey::Root(platform::RegistryHive::localMachine)
            .Create(std::string(platform::stand_in::kEnumKey) + "\\" + kInstanceId, platform::kKeyAllAccess, node) !=
        platform::kErrorSuccess) {
        Fail("cannot write the device node");
    }
    const bool written =
        node.SetValue("HardwareID", platform::kRegMultiSz, test::MultiUtf16Bytes({"Root\\VirtualAudioQuorvane"})).ok() &&
        node.SetValue("ClassGUID", platform::kRegSz, test::Utf16Bytes("{4d36e96c-e325-11ce-bfc1-08002be10318}")).ok() &&
        node.SetValue("Class", platform::kRegSz, test::Utf16Bytes("MEDIA")).ok() &&
        node.SetValue("DriverVersion", platform::kRegSz, test::Utf16Bytes("1.0.0.13")).ok();
    if (!written) Fail("cannot write the device node");
}

double Seconds(Steady::duration duration) { return std::chrono::duration<double>(duration).count(); }
double Milliseconds(Steady::duration duration) { return std::chrono::duration<double, std::milli>(duration).count(); }

// The same exchanges over a socket pair: a write request with its chunk answered by a header, a
// read request answered by a header with the chunk.
double SocketChunksPerSecond(int chunks) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) Fail("socketpair failed");
    std::thread answering([fd = pair[1]] {
        std::vector<std::uint8_t> buffer(sizeof(MessageHeader) + kChunkBytes);
        for (;;) {
            const ssize_t got = recv(fd, buffer.data(), buffer.size(), 0);
            if (got < static_cast<ssize_t>(sizeof(MessageHeader))) return;
            MessageHeader answer;
            std::memcpy(&answer, buffer.data(), sizeof answer);
            const bool read = answer.type == MessageType::read;
            answer.type = MessageType::completion;
            answer.payloadBytes = read ? answer.size : 0;
            std::memcpy(buffer.data(), &answer, sizeof answer);
            if (send(fd, buffer.data(), sizeof answer + answer.payloadBytes, MSG_NOSIGNAL) < 0) return;
        }
    });
    std::vector<std::uint8_t> message(sizeof(MessageHeader) + kChunkBytes);
    const auto exchange = [&](MessageType type) {
        MessageHeader request;
        request.type = type;
        request.size = kChunkBytes;
        request.payloadBytes = type == MessageType::write ? request.size : 0;
        std::memcpy(message.data(), &request, sizeof request);
        if (send(pair[0], message.data(), sizeof request + request.payloadBytes, MSG_NOSIGNAL) < 0 ||
            recv(pair[0], message.data(), message.size(), 0) < static_cast<ssize_t>(sizeof request)) {
            Fail("socket exchange failed");
        }
    };
    const auto start = Steady::now();
    for (int chunk = 0; chunk < chunks; ++chunk) {
        exchange(MessageType::write);
        exchange(MessageType::read);
    }
    const double perSecond = chunks / Seconds(Steady::now() - start);
    shutdown(pair[0], SHUT_RDWR);
    answering.join();
    close(pair[0]);
    close(pair[1]);
    return perSecond;
}

struct Lateness {
    double maxMs = 0;
    double meanMs = 0;
    std::size_t missed = 0;
    std::size_t count = 0;
};

// Lateness of each completion against a grid of one chunk period, the grid placed at the earliest
// completion (the driver's clock starts before the first read and is not known here).
Lateness LatenessOf(const std::vector<Steady::time_point>& completions) {
    Lateness result;
    if (completions.size() < 2) return result;
    std::vector<Steady::duration> offsets;
    for (std::size_t index = 0; index < completions.size(); ++index) {
        offsets.push_back(completions[index] - (completions.front() + index * kChunkPeriod));
    }
    const Steady::duration earliest = *std::min_element(offsets.begin(), offsets.end());
    double total = 0;
    for (const Steady::duration offset : offsets) {
        const double late = Milliseconds(offset - earliest);
        result.maxMs = std::max(result.maxMs, late);
        total += late;
        if (offset - earliest > kChunkPeriod) ++result.missed;
    }
    result.count = offsets.size();
    result.meanMs = total / static_cast<double>(offsets.size());
    return result;
}

void PrintLateness(const char* what, const Lateness& lateness) {
    std::printf("%-22s %zu chunks, lateness max %.3f ms, mean %.3f ms, missed deadlines %zu\n", what, lateness.count,
                lateness.maxMs, lateness.meanMs, lateness.missed);
}

int Run(double pacedSeconds) {
    const test::TemporarySystemRoot root("vdm-driver-io-bench");
    WriteNode();

    // Free-running: the cost of the exchanges themselves.
    constexpr int kChunks = 20000;
    double controlFile = 0;
    double socket = 0;
    {
        test::VaudiodProcess daemon({"--free-run"});
        service::CDriver driver;
        driver.Attach(bench::OpenControlFile(kInstanceId));
        ControlFileChunksPerSecond(driver, 500);  // warm up
        SocketChunksPerSecond(500);
        controlFile = ControlFileChunksPerSecond(driver, kChunks);
        socket = SocketChunksPerSecond(kChunks);
        driver.Close();
    }
    std::printf("free-running, %d chunks of one write and one read of %zu bytes:\n", kChunks, kChunkBytes);
    std::printf("  control file (CDriver)  %.0f chunks/s (%.1f us per chunk)\n", controlFile, 1e6 / controlFile);
    std::printf("  Unix socket round trip  %.0f chunks/s (%.1f us per chunk)\n", socket, 1e6 / socket);
    std::printf("ratio control_file/socket chunks per second: %.3f\n", controlFile / socket);
    const double realTime = std::chrono::seconds(1) / kChunkPeriod;
    std::printf("ratio control_file/real-time chunks per second: %.1f\n", controlFile / realTime);

    // Paced: the driver's 48 kHz clock sets the completions; a thread sleeping to the same grid at
    // the same time shows what the system's scheduling alone costs.
    std::vector<Steady::time_point> reads;
    std::vector<Steady::time_point> sleeps;
    {
        test::VaudiodProcess daemon(std::vector<std::string>{});
        service::CDriver driver;
        driver.Attach(bench::OpenControlFile(kInstanceId));
        const auto end = Steady::now() + std::chrono::duration_cast<Steady::duration>(
                                             std::chrono::duration<double>(pacedSeconds));
        std::atomic<bool> done{false};
        std::thread sleeper([&] {
            for (auto next = Steady::now() + kChunkPeriod; !done; next += kChunkPeriod) {
                std::this_thread::sleep_until(next);
                sleeps.push_back(Steady::now());
            }
        });
        std::vector<std::uint8_t> chunk(kChunkBytes);
        while (Steady::now() < end) {
            if (!driver.Transfer(TransferDirection::read, chunk)) Fail("a paced read failed");
            reads.push_back(Steady::now());
            if (!driver.Transfer(TransferDirection::write, chunk)) Fail("a paced write failed");
        }
        done = true;
        sleeper.join();
        driver.Close();
    }
    const Lateness driverLateness = LatenessOf(reads);
    const Lateness sleepLateness = LatenessOf(sleeps);
    std::printf("paced at 48 kHz for %.1f s, chunks of %u frames (%.0f ms):\n", pacedSeconds, kFrames,
                Milliseconds(kChunkPeriod));
    PrintLateness("  control-file reads", driverLateness);
    PrintLateness("  sleeping thread", sleepLateness);
    std::printf("ratio reads/sleeping mean lateness: %.2f, max lateness: %.2f\n",
                sleepLateness.meanMs > 0 ? driverLateness.meanMs / sleepLateness.meanMs : 0.0,
                sleepLateness.maxMs > 0 ? driverLateness.maxMs / sleepLateness.maxMs : 0.0);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    double pacedSeconds = 10;
    for (int index = 1; index < argc; ++index) {
        const std::string_view argument = argv[index];
        constexpr std::string_view kPaced = "--paced-seconds=";
        if (argument.starts_with(kPaced)) {
            pacedSeconds = std::atof(std::string(argument.substr(kPaced.size())).c_str());
            if (pacedSeconds <= 0) Fail("--paced-seconds wants a positive number");
        }
    }
    if (geteuid() != 0) {
        std::printf("driver_io_bench: skipped, the reference driver runs as root\n");
        return 0;
    }
    if (!test::VaudiodBuilt()) Fail("vdm-vaudiod is not built beside the bench");
    try {
        return Run(pacedSeconds);
    } catch (const std::exception& error) {
        Fail(error.what());
    }
}
