// The device clock and the audio path, with times given by the test: pacing, what a read carries,
// and what happens to played audio when nobody reads. No sleeping, no sockets.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "reference/driver/audio_path.h"
#include "reference/driver/device_clock.h"

namespace vdm::vaudiod {
namespace {

using namespace std::chrono_literals;
using TimePoint = DeviceClock::TimePoint;

const TimePoint kStart = TimePoint(1000h);

TEST(DeviceClockTest, FrameTimesAreExactAndInverseWithoutDrift) {
    const DeviceClock clock(kStart);
    EXPECT_EQ(clock.FramesBy(kStart - 1s), 0u);
    EXPECT_EQ(clock.FramesBy(kStart), 0u);
    // 48000 frames per second exactly, however long the clock runs (a week here).
    for (const auto elapsed : {1s, 60s, 3600s, 604800s}) {
        EXPECT_EQ(clock.FramesBy(kStart + elapsed), static_cast<std::uint64_t>(elapsed.count()) * 48000u);
    }
    for (const std::uint64_t frame :
         {std::uint64_t{1}, std::uint64_t{479}, std::uint64_t{480}, std::uint64_t{47999}, std::uint64_t{48001},
          std::uint64_t{29030400000}}) {
        const TimePoint at = clock.TimeOfFrame(frame);
        EXPECT_EQ(clock.FramesBy(at), frame) << frame;
        EXPECT_EQ(clock.FramesBy(at - 1ns), frame - 1) << "the frame comes no earlier than its time: " << frame;
    }
}

std::vector<std::uint8_t> Frames(std::initializer_list<float> samples) {
    std::vector<std::uint8_t> bytes(samples.size() * 4);
    std::memcpy(bytes.data(), samples.begin(), bytes.size());
    return bytes;
}

std::vector<float> TakeFrames(AudioPath& path, std::size_t frames) {
    std::vector<std::uint8_t> bytes(frames * 4);
    path.Take(bytes);
    std::vector<float> samples(frames);
    std::memcpy(samples.data(), bytes.data(), bytes.size());
    return samples;
}

TEST(AudioPathTest, AReadCompletesWhenTheClockHasItsFramesAndCarriesPlayedThenSilence) {
    AudioPath path(false, kStart);
    path.StartCapture(kStart);
    EXPECT_FALSE(path.Ready(480));
    EXPECT_EQ(path.ReadyAt(480), kStart + 10ms);

    path.Played().Push(Frames({0.5f, -0.5f, 0.25f}));
    path.Advance(kStart + 10ms - 1ns);
    EXPECT_FALSE(path.Ready(480));
    path.Advance(kStart + 10ms);
    ASSERT_TRUE(path.Ready(480));
    const std::vector<float> read = TakeFrames(path, 480);
    EXPECT_EQ(read[0], 0.5f);
    EXPECT_EQ(read[1], -0.5f);
    EXPECT_EQ(read[2], 0.25f);
    for (std::size_t index = 3; index < read.size(); ++index) ASSERT_EQ(read[index], 0.0f) << index;
    EXPECT_EQ(path.Statistics().silentFrames, 477u);

    // The next read's time follows from the clock, not from when this one was taken.
    EXPECT_EQ(path.ReadyAt(480), kStart + 20ms);
}

TEST(AudioPathTest, AReaderThatFallsBehindCatchesUpWithoutTheClockDrifting) {
    AudioPath path(false, kStart);
    path.StartCapture(kStart);
    path.Advance(kStart + 35ms);  // late: 3.5 reads' worth is there
    for (int read = 0; read < 3; ++read) {
        ASSERT_TRUE(path.Ready(480));
        TakeFrames(path, 480);
    }
    EXPECT_FALSE(path.Ready(480));
    EXPECT_EQ(path.ReadyAt(480), kStart + 40ms);
}

TEST(AudioPathTest, WithoutACaptureTheClockConsumesWhatIsPlayed) {
    AudioPath path(false, kStart);
    std::vector<std::uint8_t> second(48000 * 4 / 10);  // 100 ms
    path.Played().Push(second);
    path.Advance(kStart + 40ms);
    EXPECT_EQ(path.Played().Size(), (4800u - 1920u) * 4u) << "consumed at 48 frames per millisecond";

    // A client arriving now starts with nothing buffered: what was consumed before is gone.
    path.StartCapture(kStart + 40ms);
    EXPECT_FALSE(path.Ready(1));
    path.Advance(kStart + 50ms);
    EXPECT_TRUE(path.Ready(480));
    EXPECT_FALSE(path.Ready(481));
}

TEST(AudioPathTest, APartialFrameWaitsForItsRestAndKeepsTheStreamAligned) {
    AudioPath path(false, kStart);
    path.StartCapture(kStart);
    const std::vector<std::uint8_t> frames = Frames({0.75f, 0.125f});
    path.Played().Push(std::span(frames).first(6));  // one frame and a half
    path.Advance(DeviceClock(kStart).TimeOfFrame(2));
    ASSERT_TRUE(path.Ready(2));
    const std::vector<float> first = TakeFrames(path, 2);
    EXPECT_EQ(first[0], 0.75f);
    EXPECT_EQ(first[1], 0.0f) << "the half frame is not played as a frame";

    path.Played().Push(std::span(frames).subspan(6));
    path.Advance(DeviceClock(kStart).TimeOfFrame(3));
    ASSERT_TRUE(path.Ready(1));
    EXPECT_EQ(TakeFrames(path, 1)[0], 0.125f);
}

TEST(AudioPathTest, UnreadCaptureIsBoundedToHalfASecond) {
    AudioPath path(false, kStart);
    path.StartCapture(kStart);
    path.Advance(kStart + 2s);
    EXPECT_TRUE(path.Ready(kBufferFrames));
    EXPECT_FALSE(path.Ready(kBufferFrames + 1));
    EXPECT_EQ(path.Statistics().framesDropped, 96000u - kBufferFrames);
}

TEST(AudioPathTest, FreeRunningReadsCompleteAtOnceWithPlayedAudioPaddedWithSilence) {
    AudioPath path(true, kStart);
    path.StartCapture(kStart);
    EXPECT_TRUE(path.Ready(16384));
    path.Played().Push(Frames({0.5f, 0.25f, 0.125f}));
    path.Advance(kStart + 10s);
    EXPECT_EQ(path.Played().Size(), 12u) << "no clock consumes played audio";
    const std::vector<float> first = TakeFrames(path, 2);
    EXPECT_EQ(first, (std::vector<float>{0.5f, 0.25f}));
    const std::vector<float> second = TakeFrames(path, 4);
    EXPECT_EQ(second, (std::vector<float>{0.125f, 0.0f, 0.0f, 0.0f}));
}

// PipeWire's sink, mixed in at the clock's pace: these tests read what the clock takes with a
// capture client.
std::vector<float> Constant(std::size_t frames, float value) { return std::vector<float>(frames, value); }

// Reads everything the clock has taken by frame `frame`.
std::vector<float> CapturedBy(AudioPath& path, std::uint64_t frame) {
    path.Advance(DeviceClock(kStart).TimeOfFrame(frame));
    std::vector<float> all;
    while (path.Ready(1)) all.push_back(TakeFrames(path, 1)[0]);
    return all;
}

// Counts the runs of equal samples: {value, length} in order.
std::vector<std::pair<float, std::size_t>> Runs(const std::vector<float>& samples) {
    std::vector<std::pair<float, std::size_t>> runs;
    for (const float sample : samples) {
        if (runs.empty() || runs.back().first != sample) runs.emplace_back(sample, 0);
        ++runs.back().second;
    }
    return runs;
}

TEST(AudioPathTest, AMixedStreamStartsAMarginAheadAndEachPartFollowsTheLast) {
    AudioPath path(false, kStart);
    path.StartCapture(kStart);
    path.MixPlayed(Constant(256, 0.25f), kStart);
    path.MixPlayed(Constant(256, 0.5f), kStart);
    const auto runs = Runs(CapturedBy(path, kMixMarginFrames + 512 + 10));
    using Run = std::pair<float, std::size_t>;
    EXPECT_EQ(runs, (std::vector<Run>{{0.0f, kMixMarginFrames}, {0.25f, 256}, {0.5f, 256}, {0.0f, 10}}));
    EXPECT_EQ(path.Statistics().mixedFrames, 512u);
    EXPECT_EQ(path.Statistics().mixXruns, 0u);
}

TEST(AudioPathTest, AMixedStreamAddsToWhatTheFifoPlayedAndGoesOnAfterIt) {
    AudioPath path(false, kStart);
    path.StartCapture(kStart);
    // The FIFO's audio reaches 60 frames past the margin; the mixed stream's 200 frames overlap those.
    const std::vector<float> fifo = Constant(kMixMarginFrames + 60, 0.125f);
    path.Played().Push(std::span(reinterpret_cast<const std::uint8_t*>(fifo.data()), fifo.size() * 4));
    path.MixPlayed(Constant(200, 0.25f), kStart);
    const auto runs = Runs(CapturedBy(path, kMixMarginFrames + 240));
    using Run = std::pair<float, std::size_t>;
    EXPECT_EQ(runs, (std::vector<Run>{{0.125f, kMixMarginFrames}, {0.375f, 60}, {0.25f, 140}, {0.0f, 40}}));
}

// A stream the device clock drives comes with its own frame numbers: it lands the margin after them
// whenever it arrives, and what comes after the clock took its place is dropped, not shifted.
TEST(AudioPathTest, ATimedStreamLandsAMarginAfterItsOwnFramesAndLateFramesAreDroppedNotShifted) {
    using Run = std::pair<float, std::size_t>;
    const DeviceClock clock(kStart);
    {
        AudioPath path(false, kStart);
        path.StartCapture(kStart);
        path.MixPlayedAt(Constant(256, 0.25f), 0, kStart);
        path.MixPlayedAt(Constant(256, 0.5f), 256, clock.TimeOfFrame(300));  // later, same place
        EXPECT_EQ(Runs(CapturedBy(path, kMixMarginFrames + 522)),
                  (std::vector<Run>{{0.0f, kMixMarginFrames}, {0.25f, 256}, {0.5f, 256}, {0.0f, 10}}));
        EXPECT_EQ(path.Statistics().mixXruns, 0u);
    }
    {
        AudioPath path(false, kStart);
        path.StartCapture(kStart);
        const TimePoint late = clock.TimeOfFrame(kMixMarginFrames + 100);
        path.Advance(late);  // the clock took the first 100 frames' places
        path.MixPlayedAt(Constant(256, 0.5f), 0, late);
        EXPECT_EQ(Runs(CapturedBy(path, kMixMarginFrames + 300)),
                  (std::vector<Run>{{0.0f, kMixMarginFrames + 100}, {0.5f, 156}, {0.0f, 44}}));
        EXPECT_EQ(path.Statistics().mixDropped, 100u);
        EXPECT_EQ(path.Statistics().mixXruns, 1u);
    }
}

TEST(AudioPathTest, AMixedStreamRunningDryIsAnXrunAPauseIsNotAndOneTooFarAheadIsCut) {
    struct Case {
        const char* what;
        std::uint64_t clockFrames;  // the clock's frames between the two parts
        std::uint64_t xruns;
    };
    for (const auto& [what, clockFrames, xruns] : {Case{"in time", 100, 0}, Case{"ran dry", 1000, 1},
                                                   Case{"paused", kSampleRate, 0}}) {
        SCOPED_TRACE(what);
        AudioPath path(false, kStart);
        path.MixPlayed(Constant(480, 0.25f), kStart);
        const TimePoint later = DeviceClock(kStart).TimeOfFrame(clockFrames);
        path.Advance(later);
        path.MixPlayed(Constant(480, 0.5f), later);
        EXPECT_EQ(path.Statistics().mixXruns, xruns);
        EXPECT_EQ(path.Statistics().mixedFrames, 960u);
    }

    // A producer faster than the clock: what runs more than the margin and the bound ahead is cut.
    AudioPath path(false, kStart);
    const std::size_t bound = kMixMarginFrames + kMixExcessFrames;
    for (std::size_t part = 0; part < bound / 100 + 2; ++part) path.MixPlayed(Constant(100, 0.5f), kStart);
    EXPECT_GE(path.Statistics().mixDropped, 100u);
    EXPECT_LE(path.Played().Size(), (bound + 100) * kFrameBytes);
    EXPECT_GE(path.Statistics().mixXruns, 1u);
}

}  // namespace
}  // namespace vdm::vaudiod
