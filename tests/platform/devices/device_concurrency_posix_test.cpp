// The device pieces' threads against each other (run under ThreadSanitizer too): a cancel from
// another thread racing the driver's answer, and notifications that keep coming while their
// registration or their file ends. A callback that ran after its end would touch freed memory.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <thread>

#include "platform/devices/control_file.h"
#include "platform/devices/device_interface.h"
#include "platform/devices/standin/wire_protocol.h"
#include "platform/core/system_error.h"
#include "tests/platform/devices/control_server.h"
#include "tests/platform/devices/device_fixture.h"

namespace vdm::test {
namespace {

using namespace platform;
using namespace std::chrono_literals;
using stand_in::MessageType;

// The two fill values differ, so a buffer shows whether it was written in full, in part or not at
// all.
constexpr std::uint8_t kUntouched = 0xEE;
constexpr std::uint8_t kPayload = 0x5A;

// Accept runs here while Open waits for its answer on another thread. Returns null after a failed
// open, which the caller has to check.
std::unique_ptr<ControlFile> OpenWhileAccepting(ControlServer& server) {
    auto opened = std::async(std::launch::async, [&] { return ControlFile::Open(server.ControlPath()); });
    EXPECT_TRUE(server.Accept());
    auto file = opened.get();
    EXPECT_TRUE(file) << file.error();
    return file ? std::move(*file) : nullptr;
}

TEST_F(DeviceTest, ACancelFromAnotherThreadRacesTheAnswer) {
    ControlServer server;
    std::unique_ptr<ControlFile> file = OpenWhileAccepting(server);
    ASSERT_TRUE(file);

    // The driver answers every other read at once and leaves the rest for the cancel.
    std::atomic<bool> stop{false};
    // Reads are counted from 0, so the 1st, 3rd and 5th are answered and the 2nd, 4th and 6th are
    // not. Cancel messages are skipped before the count and do not shift this pattern. The 20 ms
    // time-out lets the loop notice `stop`.
    std::thread driver([&] {
        int reads = 0;
        const std::array<std::uint8_t, 64> payload = [] {
            std::array<std::uint8_t, 64> bytes{};
            bytes.fill(kPayload);
            return bytes;
        }();
        while (!stop.load()) {
            const auto message = server.Receive(20ms);
            if (!message || message->header.type != MessageType::read) continue;
            if (reads++ % 2 == 0) server.Complete(message->header.sequence, 0, 64, payload);
        }
    });

    constexpr int kRounds = 300;
    int completed = 0;
    int aborted = 0;
    for (int round = 0; round < kRounds; ++round) {
        std::array<std::uint8_t, 64> buffer{};
        buffer.fill(kUntouched);
        ManualResetEvent done;
        ASSERT_TRUE(file->StartTransfer(TransferDirection::read, buffer, done));
        std::thread canceller([&] {
            // Moves the cancel across the moment of the answer: every third round cancels at once,
            // the others after 0 to 199 microseconds. Round 199 waits 199, round 200 waits 0 and
            // round 250 waits 50.
            if (round % 3 != 0) std::this_thread::sleep_for(std::chrono::microseconds(round % 200));
            file->CancelAll();
        });
        const auto result = file->TransferResult();
        // Joined before the round goes on: the thread reads `round` by reference, and a cancel
        // running late would hit the next round's read.
        canceller.join();
        // Either outcome is right for an answered read, but the buffer has to match it: all 64
        // bytes written on success, none after an abort.
        if (result) {
            ++completed;
            EXPECT_EQ(*result, 64u);
            EXPECT_EQ(std::count(buffer.begin(), buffer.end(), kPayload), 64);
        } else {
            ++aborted;
            EXPECT_EQ(result.error(), kErrorOperationAborted);
            // A cancelled read is never written to, not even by its late answer.
            std::this_thread::sleep_for(round % 50 == 0 ? 5ms : 0ms);
            EXPECT_EQ(std::count(buffer.begin(), buffer.end(), kUntouched), 64) << "round " << round;
        }
    }
    stop.store(true);
    driver.join();
    EXPECT_EQ(completed + aborted, kRounds);
    // Each round sends one read, so 150 of the 300 get no answer and have to be aborted; answered
    // reads that lose the race add to that number.
    EXPECT_GE(aborted, kRounds / 2) << "the unanswered half can only end by the cancel";
}

TEST_F(DeviceTest, HandleNotificationsKeepComingWhileTheFileEnds) {
    ControlServer server;
    std::atomic<bool> stop{false};
    std::atomic<int> accepted{0};
    std::thread driver([&] {
        while (!stop.load()) {
            // The short time-out brings the loop back to check `stop` when no client comes.
            if (!server.Accept(0, 50ms)) continue;
            accepted.fetch_add(1);
            // Until the handle closes: its end of the stream makes the socket readable.
            while (!server.Receive(0ms) && !server.ClientEnded()) server.Notify(HandleEvent::customEvent);
            server.HangUp();
        }
    });
    // Each round waits for 0 to 4 callbacks before ending the file, so the end falls before the
    // first notification in some rounds and amid the stream in others. Open can be called directly
    // here because the driver thread accepts.
    for (int round = 0; round < 20; ++round) {
        auto opened = ControlFile::Open(server.ControlPath());
        ASSERT_TRUE(opened) << opened.error();
        // A heap block for each round, freed right after the file, so that a late callback would
        // touch freed memory instead of a counter still in use.
        auto seen = std::make_unique<std::atomic<int>>(0);
        ASSERT_TRUE(
            (*opened)->RegisterHandleNotification([counter = seen.get()](HandleEvent) { counter->fetch_add(1); }));
        while (seen->load() < round % 5) std::this_thread::yield();
        // Has to return only when no callback is running or still to come, even though the driver
        // keeps sending until it sees the close.
        opened->reset();
        seen.reset();  // a callback after the file's end would write here
    }
    stop.store(true);
    driver.join();
    EXPECT_EQ(accepted.load(), 20);
}

TEST_F(DeviceTest, InterfacesComeAndGoWhileRegistrationsEnd) {
    const std::filesystem::path classFolder = stand_in::InterfaceClassFolder(kControlClass);
    // No ControlServer is used here to create the class folder, so the test makes it before the
    // driver thread renames folders into it.
    std::filesystem::create_directories(classFolder);
    std::atomic<bool> stop{false};
    // Each pass makes a folder under a "." name, renames it into place, renames it away and
    // deletes it, cycling through ten names. Errors are ignored, as the next pass starts afresh.
    std::thread driver([&] {
        for (int number = 0; !stop.load(); ++number) {
            const std::string name = "\\\\?\\ROOT#MEDIA#" + std::to_string(number % 10) + "#x";
            std::error_code error;
            std::filesystem::create_directory(classFolder / ".new", error);
            std::filesystem::rename(classFolder / ".new", classFolder / name, error);
            std::filesystem::rename(classFolder / name, classFolder / ".gone", error);
            std::filesystem::remove_all(classFolder / ".gone", error);
        }
    });
    for (int round = 0; round < 30; ++round) {
        auto seen = std::make_unique<std::atomic<int>>(0);
        auto registration = InterfaceNotification::Register(
            kControlClass, [counter = seen.get()](InterfaceEvent, const std::string&) { counter->fetch_add(1); });
        ASSERT_TRUE(registration) << registration.error();
        while (seen->load() < round % 4) std::this_thread::yield();
        // Ending the registration carries the same promise as ending a file: once this returns,
        // the counter can be freed while interfaces still come and go. Before it, the round has
        // waited for 0 to 3 events.
        registration->reset();
        seen.reset();
    }
    // The driver stops only after the last registration has ended, so each of them ends under live
    // traffic.
    stop.store(true);
    driver.join();
}

}  // namespace
}  // namespace vdm::test
