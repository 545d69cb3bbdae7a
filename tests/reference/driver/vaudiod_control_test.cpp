// The control file of a running device, spoken on its socket message by message: exclusive open,
// transfer sizes, the 48 kHz pacing of reads, audio from the playback FIFO through reads, writes
// to the recording FIFO, cancellation, closing.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "platform/core/system_error.h"
#include "tests/reference/driver/driver_clients.h"
#include "tests/reference/driver/driver_fixture.h"

namespace vdm::test::vaudiod {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kChunkFrames = 480;  // 10 ms
constexpr std::uint32_t kChunkBytes = kChunkFrames * 4;

class VaudiodControlTest : public DriverTest {
protected:
    // A daemon with one device and a client holding its control file.
    std::unique_ptr<MessageSocket> StartWithClient(const std::vector<std::string>& arguments = {}) {
        StartDaemon(arguments);
        AddRunningDevice(kFirstDevice);
        std::int32_t status = -1;
        auto client = OpenControl(ControlSocket(kFirstDevice), status);
        EXPECT_TRUE(client);
        EXPECT_EQ(status, 0);
        return client;
    }

    // Reads `bytes` and waits for its completion.
    static Message ReadChunk(MessageSocket& client, std::uint32_t sequence, std::uint32_t bytes = kChunkBytes) {
        client.SendRead(sequence, bytes);
        auto completion = client.Receive(20s);
        EXPECT_TRUE(completion);
        if (!completion) return {};
        EXPECT_EQ(completion->header.type, MessageType::completion);
        EXPECT_EQ(completion->header.sequence, sequence);
        return *completion;
    }
};

TEST_F(VaudiodControlTest, TheControlFileIsNotShared) {
    auto first = StartWithClient();
    std::int32_t status = -1;
    auto second = OpenControl(ControlSocket(kFirstDevice), status);
    ASSERT_TRUE(second);
    EXPECT_EQ(status, platform::kErrorSharingViolation);
    EXPECT_TRUE(second->ClosedByPeer(5s));

    // The first handle works on, and once it is closed the device can be opened again.
    EXPECT_EQ(ReadChunk(*first, 1).header.status, 0);
    first.reset();
    ASSERT_TRUE(WaitUntil([&] {
        auto again = OpenControl(ControlSocket(kFirstDevice), status);
        return again && status == 0;
    }));
}

TEST_F(VaudiodControlTest, TransfersOfAnyOtherSizeThanWholeFramesFail) {
    auto client = StartWithClient();
    const std::uint32_t tooLarge = platform::stand_in::kMaximumPayload + 4;
    std::uint32_t sequence = 1;
    for (const std::uint32_t size : {0u, 1u, 3u, 6u, 1921u, tooLarge}) {
        SCOPED_TRACE(size);
        const Message read = ReadChunk(*client, sequence++, size);
        EXPECT_EQ(read.header.status, platform::kErrorInvalidParameter);
        EXPECT_EQ(read.header.size, 0u);
        EXPECT_TRUE(read.payload.empty());

        client->SendWrite(sequence, std::vector<std::uint8_t>(size, 0));
        const auto write = client->Receive(20s);
        ASSERT_TRUE(write);
        EXPECT_EQ(write->header.sequence, sequence++);
        EXPECT_EQ(write->header.status, platform::kErrorInvalidParameter);
    }
    // A write whose size does not match its payload fails too.
    MessageHeader header;
    header.type = MessageType::write;
    header.sequence = sequence;
    header.size = 8;
    header.payloadBytes = 4;
    client->Send(header, std::vector<std::uint8_t>(4, 0));
    const auto mismatched = client->Receive(20s);
    ASSERT_TRUE(mismatched);
    EXPECT_EQ(mismatched->header.status, platform::kErrorInvalidParameter);

    // The largest transfer is fine, and the handle still works after the failures.
    const Message largest = ReadChunk(*client, 100, platform::stand_in::kMaximumPayload);
    EXPECT_EQ(largest.header.status, 0);
    EXPECT_EQ(largest.header.size, platform::stand_in::kMaximumPayload);
    EXPECT_EQ(largest.payload.size(), platform::stand_in::kMaximumPayload);
}

TEST_F(VaudiodControlTest, ReadsArePacedByThe48kHzClock) {
    StartDaemon();
    AddRunningDevice(kFirstDevice);
    const auto start = Clock::now();
    std::int32_t status = -1;
    auto client = OpenControl(ControlSocket(kFirstDevice), status);
    ASSERT_TRUE(client);
    constexpr int kReads = 30;
    for (int read = 0; read < kReads; ++read) {
        const Message chunk = ReadChunk(*client, static_cast<std::uint32_t>(read + 1));
        ASSERT_EQ(chunk.header.status, 0);
        ASSERT_EQ(chunk.payload.size(), kChunkBytes);
        EXPECT_TRUE(std::all_of(chunk.payload.begin(), chunk.payload.end(), [](std::uint8_t b) { return b == 0; }))
            << "silence while nothing plays";
    }
    // 30 reads of 10 ms each, nothing buffered before the handle opened: at least 0.3 s, whatever
    // the load; the upper bound only catches a device that does not run at all.
    const auto elapsed = Clock::now() - start;
    EXPECT_GE(elapsed, 300ms);
    EXPECT_LT(elapsed, 10s);
}

TEST_F(VaudiodControlTest, PlayedAudioComesOutOfReadsInOrder) {
    auto client = StartWithClient();
    const std::vector<float> played = Ramp(4800, 0.5f);  // 100 ms, no sample is zero
    auto writer = std::async(std::launch::async, [&] { return WriteFifo(PlaybackFifo(kFirstDevice), SampleBytes(played)); });

    std::vector<float> stream;
    for (std::uint32_t sequence = 1; sequence <= 60; ++sequence) {
        const Message chunk = ReadChunk(*client, sequence);
        ASSERT_EQ(chunk.header.status, 0);
        const std::vector<float> samples = Samples(chunk.payload);
        stream.insert(stream.end(), samples.begin(), samples.end());
    }
    EXPECT_TRUE(writer.get());
    // Silence, then every played sample in order with nothing lost or added, then silence.
    const auto first = std::find_if(stream.begin(), stream.end(), [](float sample) { return sample != 0.0f; });
    ASSERT_NE(first, stream.end());
    ASSERT_GE(stream.end() - first, 4800);
    EXPECT_TRUE(std::equal(played.begin(), played.end(), first));
    EXPECT_TRUE(std::all_of(first + 4800, stream.end(), [](float sample) { return sample == 0.0f; }));
}

TEST_F(VaudiodControlTest, FreeRunningReadsCompleteAtOnceWithPlayedAudioThenSilence) {
    auto client = StartWithClient({"--free-run"});
    const std::vector<float> played = Ramp(1000, 0.5f);
    ASSERT_TRUE(WriteFifo(PlaybackFifo(kFirstDevice), SampleBytes(played)));

    const auto start = Clock::now();
    std::vector<float> stream;
    for (std::uint32_t sequence = 1; sequence <= 3; ++sequence) {
        const std::vector<float> samples = Samples(ReadChunk(*client, sequence).payload);
        stream.insert(stream.end(), samples.begin(), samples.end());
    }
    for (std::uint32_t sequence = 4; sequence <= 200; ++sequence) ReadChunk(*client, sequence);
    // 200 reads of 10 ms of audio, far quicker than the clock would allow.
    EXPECT_LT(Clock::now() - start, 1900ms);
    ASSERT_EQ(stream.size(), 3u * kChunkFrames);
    EXPECT_TRUE(std::equal(played.begin(), played.end(), stream.begin()));
    EXPECT_TRUE(std::all_of(stream.begin() + 1000, stream.end(), [](float sample) { return sample == 0.0f; }));
}

TEST_F(VaudiodControlTest, PlayersAreHeldToTheDevicesPace) {
    StartDaemon();
    AddRunningDevice(kFirstDevice);
    // Two seconds of audio into a device nobody reads: it plays out at 48 kHz, so the writer can
    // get ahead only by the device's buffer (0.5 s) and the FIFO's (0.34 s).
    const auto start = Clock::now();
    ASSERT_TRUE(WriteFifo(PlaybackFifo(kFirstDevice), SampleBytes(Ramp(96000))));
    const auto elapsed = Clock::now() - start;
    EXPECT_GE(elapsed, 1s);
    EXPECT_LT(elapsed, 20s);
}

TEST_F(VaudiodControlTest, WritesGoToTheRecordingReaderAndAreDroppedWithoutOne) {
    auto client = StartWithClient();
    // Nobody records: the writes complete all the same and go nowhere.
    for (std::uint32_t sequence = 1; sequence <= 20; ++sequence) {
        client->SendWrite(sequence, SampleBytes(Ramp(kChunkFrames, 9.0f)));
        const auto completion = client->Receive(20s);
        ASSERT_TRUE(completion);
        EXPECT_EQ(completion->header.status, 0);
        EXPECT_EQ(completion->header.size, kChunkBytes);
    }

    FifoReader reader(RecordingFifo(kFirstDevice));
    const std::vector<float> recorded = Ramp(5 * kChunkFrames);
    for (std::uint32_t chunk = 0; chunk < 5; ++chunk) {
        client->SendWrite(100 + chunk, SampleBytes(std::span(recorded).subspan(chunk * kChunkFrames, kChunkFrames)));
        const auto completion = client->Receive(20s);
        ASSERT_TRUE(completion);
        EXPECT_EQ(completion->header.sequence, 100 + chunk);
        EXPECT_EQ(completion->header.status, 0);
    }
    const std::vector<std::uint8_t> bytes = reader.Read(recorded.size() * 4 + 4, 2s);
    EXPECT_EQ(Samples(bytes), recorded) << "exactly what was written since the reader came";
}

TEST_F(VaudiodControlTest, CancelEndsPendingReads) {
    auto client = StartWithClient();
    const std::uint32_t longRead = platform::stand_in::kMaximumPayload;  // 341 ms of audio
    client->SendRead(1, longRead);
    client->SendCancel(1);
    auto cancelled = client->Receive(20s);
    ASSERT_TRUE(cancelled);
    EXPECT_EQ(cancelled->header.sequence, 1u);
    EXPECT_EQ(cancelled->header.status, platform::kErrorOperationAborted);
    EXPECT_EQ(cancelled->header.size, 0u);

    // Sequence 0 cancels every pending request; an unknown sequence cancels nothing.
    client->SendRead(2, longRead);
    client->SendRead(3, longRead);
    client->SendCancel(0);
    for (const std::uint32_t sequence : {2u, 3u}) {
        const auto completion = client->Receive(20s);
        ASSERT_TRUE(completion);
        EXPECT_EQ(completion->header.sequence, sequence);
        EXPECT_EQ(completion->header.status, platform::kErrorOperationAborted);
    }
    client->SendRead(4, kChunkBytes);
    client->SendCancel(99);
    const auto after = client->Receive(20s);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->header.sequence, 4u);
    EXPECT_EQ(after->header.status, 0);
    EXPECT_EQ(after->payload.size(), kChunkBytes);
}

TEST_F(VaudiodControlTest, RequestsOfAClosedHandleAreDropped) {
    auto client = StartWithClient();
    client->SendRead(41, platform::stand_in::kMaximumPayload);
    client.reset();
    std::int32_t status = -1;
    std::unique_ptr<MessageSocket> next;
    ASSERT_TRUE(WaitUntil([&] {
        next = OpenControl(ControlSocket(kFirstDevice), status);
        return next && status == 0;
    }));
    const Message read = ReadChunk(*next, 1);
    EXPECT_EQ(read.header.status, 0);
    EXPECT_FALSE(next->Receive(500ms)) << "nothing of the old handle's reaches the new one";
}

TEST_F(VaudiodControlTest, AHandleClosedByShuttingDownItsSendingSideIsClosedByTheDriver) {
    struct Case {
        const char* name;
        std::function<void(MessageSocket&)> before;  // what the client does before it closes
    };
    const std::vector<std::uint8_t> chunk(kChunkBytes);
    const Case cases[] = {
        {"nothing", [](MessageSocket&) {}},
        {"a read pending", [](MessageSocket& client) { client.SendRead(7, platform::stand_in::kMaximumPayload); }},
        {"a write just sent", [&](MessageSocket& client) { client.SendWrite(8, chunk); }},
        {"a transfer completed", [](MessageSocket& client) { EXPECT_EQ(ReadChunk(client, 9).header.status, 0); }},
    };
    auto client = StartWithClient();
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        ASSERT_TRUE(client);
        each.before(*client);
        client->ShutdownSending();
        // Whatever still comes is read past; the end of the stream has to come.
        EXPECT_TRUE(client->ClosedByPeer(20s));
        // The handle is let go: the device opens again at once.
        std::int32_t status = -1;
        client = OpenControl(ControlSocket(kFirstDevice), status);
        EXPECT_EQ(status, 0);
    }
}

TEST_F(VaudiodControlTest, AMalformedMessageEndsTheConnection) {
    auto client = StartWithClient();
    MessageHeader header;
    header.magic = 0x12345678;
    header.type = MessageType::read;
    header.size = kChunkBytes;
    client->Send(header);
    EXPECT_TRUE(client->ClosedByPeer(5s));
    EXPECT_TRUE(Daemon().WaitForLog("malformed"));
}

}  // namespace
}  // namespace vdm::test::vaudiod
