// CDriver's transfers on a real control file: a read blocked in the driver ends when another thread
// cancels it, a transfer that does not move exactly the bytes asked for fails, and closing the file
// under a transfer in flight is safe.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/devices/standin/wire_protocol.h"
#include "service/driver/driver.h"
#include "tests/platform/devices/control_server.h"
#include "tests/service/driver/driver_io_fixture.h"

namespace vdm::test {
namespace {

using namespace std::chrono_literals;
using platform::TransferDirection;
using Steady = std::chrono::steady_clock;

// One chunk's time at the driver's 48 kHz pace.
constexpr auto kChunkPeriod = 10ms;

class DriverTransferTest : public DriverIoTest {
protected:
    void StartDevice(const std::vector<std::string>& daemonArguments) {
        StartDaemon(daemonArguments);
        AddRunningDevice(vaudiod::kFirstDevice);
        Attach();
    }
    void Attach() {
        auto file = OpenControlFile(vaudiod::kFirstDevice);
        ASSERT_TRUE(file);
        driver_.Attach(std::move(file));
    }
    bool TransferChunk(TransferDirection direction) {
        std::vector<std::uint8_t> chunk(kChunkBytes);
        return driver_.Transfer(direction, chunk);
    }

    service::CDriver driver_;
};

TEST_F(DriverTransferTest, CancelEndsAReadBlockedInTheDriverAtOnce) {
    // Paced by the clock, nothing played: the largest read the driver takes completes only after
    // its 16384 frames' time, 341 ms.
    StartDevice({"--verbose"});
    std::vector<std::uint8_t> large(platform::stand_in::kMaximumPayload);
    std::promise<Steady::time_point> started;
    Steady::time_point ended;
    std::atomic<bool> result{true};
    std::thread reader([&] {
        started.set_value(Steady::now());
        result = driver_.Transfer(TransferDirection::read, large);
        ended = Steady::now();
    });
    const Steady::time_point start = started.get_future().get();
    std::this_thread::sleep_for(3 * kChunkPeriod);  // well inside the read
    const Steady::time_point cancelled = Steady::now();
    driver_.Cancel();
    reader.join();

    EXPECT_FALSE(result);
    EXPECT_TRUE(driver_.IsClosing());
    EXPECT_LT(ended - cancelled, 10 * kChunkPeriod);
    EXPECT_LT(ended - start, 16384ms / 48) << "the driver completed it, not the cancellation";

    // While the closing flag is set nothing reaches the driver.
    EXPECT_FALSE(TransferChunk(TransferDirection::read));
    EXPECT_FALSE(TransferChunk(TransferDirection::write));
    // Cleared (as before a re-open), the same file works again: the cancelled read's late answer,
    // if any, is not taken for the next one.
    driver_.ClearClosing();
    EXPECT_TRUE(TransferChunk(TransferDirection::read));
    EXPECT_TRUE(TransferChunk(TransferDirection::write));
    EXPECT_TRUE(TransferChunk(TransferDirection::read));

    // The driver itself saw the read cancelled (its statistics when the handle goes).
    driver_.Close();
    EXPECT_TRUE(Daemon().WaitForLog("control client closed")) << Daemon().Log();
    EXPECT_NE(Daemon().Log().find(" 1 cancelled, 0 refused"), std::string::npos) << Daemon().Log();
}

// Sizes the driver refuses, or the platform refuses before asking it: each transfer fails, and the
// failure is a passing one (the file stays open and the next chunk moves).
TEST_F(DriverTransferTest, ATransferOfASizeTheDriverRefusesFails) {
    StartDevice({"--free-run", "--verbose"});
    struct Case {
        std::size_t bytes;
        const char* what;
    };
    const Case cases[] = {
        {6, "not whole samples"},
        {kChunkBytes + 2, "a chunk and a half sample"},
        {platform::stand_in::kMaximumPayload + 4, "more than the driver takes in one request"},
    };
    int refusedByDriver = 0;
    for (const Case& test : cases) {
        for (const TransferDirection direction : {TransferDirection::read, TransferDirection::write}) {
            std::vector<std::uint8_t> bytes(test.bytes);
            EXPECT_FALSE(driver_.Transfer(direction, bytes)) << test.what;
            EXPECT_TRUE(driver_.IsOpen());
            EXPECT_FALSE(driver_.IsClosing());
            EXPECT_TRUE(TransferChunk(direction)) << "after " << test.what;
            if (test.bytes <= platform::stand_in::kMaximumPayload) ++refusedByDriver;
        }
    }
    driver_.Close();
    EXPECT_TRUE(Daemon().WaitForLog("control client closed")) << Daemon().Log();
    EXPECT_NE(Daemon().Log().find(" " + std::to_string(refusedByDriver) + " refused"), std::string::npos)
        << Daemon().Log();
}

// A driver that completes a request with fewer bytes than asked for: played here by the test, since
// the reference driver always moves whole requests.
TEST_F(DriverTransferTest, ATransferThatMovesFewerBytesFails) {
    struct Case {
        TransferDirection direction;
        std::uint32_t moved;
        bool succeeds;
    };
    const Case cases[] = {
        {TransferDirection::read, kChunkBytes, true},  // the fixture's own check
        {TransferDirection::read, kChunkBytes - 4, false},
        {TransferDirection::read, 0, false},
        {TransferDirection::write, kChunkBytes, true},
        {TransferDirection::write, kChunkBytes - 4, false},
    };
    ControlServer server("0007");
    const std::string instanceId = "ROOT\\MEDIA\\0007";
    auto opening = std::async(std::launch::async, [&] { return OpenControlFile(instanceId); });
    ASSERT_TRUE(server.Accept());
    auto file = opening.get();
    ASSERT_TRUE(file);
    driver_.Attach(std::move(file));

    for (const Case& test : cases) {
        std::vector<std::uint8_t> chunk(kChunkBytes);
        auto transfer = std::async(std::launch::async, [&] { return driver_.Transfer(test.direction, chunk); });
        const auto request = server.Receive();
        ASSERT_TRUE(request);
        const std::vector<std::uint8_t> payload(test.direction == TransferDirection::read ? test.moved : 0u, 0x5A);
        server.Complete(request->header.sequence, 0, test.moved, payload);
        EXPECT_EQ(transfer.get(), test.succeeds) << test.moved << " bytes moved";
    }
}

// Close from another thread at any moment of a stream of transfers: the transfer under way ends
// with false, nothing touches a closed file (run under ThreadSanitizer and AddressSanitizer too).
// Every other round a Cancel races the Close, as the supervisor and a removal can.
TEST_F(DriverTransferTest, CloseDuringATransferIsSafe) {
    StartDevice({});
    constexpr int kRounds = 24;
    for (int round = 0; round < kRounds; ++round) {
        if (round > 0) {
            driver_.ClearClosing();
            Attach();
        }
        std::atomic<int> transfers{0};
        std::thread stream([&] {
            std::vector<std::uint8_t> chunk(kChunkBytes);
            for (;;) {
                const auto direction = transfers % 2 == 0 ? TransferDirection::read : TransferDirection::write;
                if (!driver_.Transfer(direction, chunk)) return;
                ++transfers;
            }
        });
        std::this_thread::sleep_for(std::chrono::microseconds(1500 * (round % 8)));
        std::thread canceller;
        if (round % 2 == 1) canceller = std::thread([&] { driver_.Cancel(); });
        driver_.Close();
        stream.join();
        if (canceller.joinable()) canceller.join();
        EXPECT_FALSE(driver_.IsOpen());
        EXPECT_FALSE(TransferChunk(TransferDirection::read));
    }
    // The device is still there for the next handle.
    driver_.ClearClosing();
    Attach();
    EXPECT_TRUE(TransferChunk(TransferDirection::read));
}

}  // namespace
}  // namespace vdm::test
