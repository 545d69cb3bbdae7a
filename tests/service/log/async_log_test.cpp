#include "service/log/async_log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/service/log/log_test_support.h"

namespace vdm::log::test {
namespace {

using namespace std::chrono_literals;

using AsyncLogTest = LogTest;

// Record i of a test: its own time, severity, line and object, so that mix-ups show.
Clock::time_point TimeOf(std::size_t i) { return Clock::time_point(std::chrono::seconds(1700000000)) + i * 1ms; }
int SeverityOf(std::size_t i) { return static_cast<int>(i % 11); }
std::string MessageOf(std::size_t i) { return "record " + std::to_string(i); }
const int gObjects[4] = {};
const void* ObjectOf(std::size_t i) { return &gObjects[i % 4]; }

bool PushNumbered(AsyncQueue& queue, std::size_t i) {
    const std::string message = MessageOf(i);
    return queue.TryPush(TimedRecord(TimeOf(i), SeverityOf(i), message, static_cast<std::uint32_t>(i),
                                     "PushNumbered", ObjectOf(i)));
}

// Checks that `entries` are the numbered records first..first+count-1 with all their values.
void ExpectNumbered(const std::vector<Captured>& entries, std::size_t first, std::size_t count) {
    ASSERT_EQ(entries.size(), count);
    for (std::size_t k = 0; k < count; ++k) {
        const std::size_t i = first + k;
        SCOPED_TRACE(i);
        EXPECT_EQ(entries[k].message, MessageOf(i));
        EXPECT_EQ(entries[k].time, TimeOf(i));
        EXPECT_EQ(entries[k].severity, SeverityOf(i));
        EXPECT_EQ(entries[k].line, i);
        EXPECT_EQ(entries[k].function, "PushNumbered");
        EXPECT_EQ(entries[k].object, ObjectOf(i));
        if (::testing::Test::HasFailure()) return;
    }
}

TEST_F(AsyncLogTest, DrainReplaysTheQueuedValuesInOrder) {
    AsyncQueue queue;
    CapturingAppender sink;
    EXPECT_EQ(queue.Drain(sink), 0U);
    for (std::size_t i = 0; i < 10; ++i) ASSERT_TRUE(PushNumbered(queue, i));
    EXPECT_EQ(queue.Drain(sink), 10U);
    ExpectNumbered(sink.Entries(), 0, 10);
    EXPECT_EQ(queue.Drain(sink), 0U);
}

TEST_F(AsyncLogTest, ReplayedRecordKeepsTheProducersThreadIdButNotItsName) {
    AsyncQueue queue;
    CapturingAppender sink;
    std::uint32_t producerId = 0;
    std::thread([&] {
        platform::SetCurrentThreadName("Speakers");
        producerId = platform::CurrentThreadId();
        queue.TryPush(TimedRecord(LocalInstant(2025, 3, 7, 9, 5, 2, 41ms), 3, "late"));
    }).join();
    std::thread([&] { queue.Drain(sink); }).join();  // an unnamed thread, like the relay
    const auto entries = sink.Entries();
    ASSERT_EQ(entries.size(), 1U);
    EXPECT_EQ(entries[0].threadId, producerId);
    EXPECT_EQ(entries[0].text, "2025-03-07 09:05:02.041 WARN  late\n");
}

TEST_F(AsyncLogTest, FullQueueDropsTheExcessAndKeepsTheRestIntact) {
    AsyncQueue queue;
    // Two laps round the ring, so that the second uses the sequence numbers the first left.
    for (std::size_t lap = 0; lap < 2; ++lap) {
        SCOPED_TRACE(lap);
        const std::size_t first = lap * 1500;
        std::size_t accepted = 0;
        for (std::size_t i = first; i < first + 1500; ++i) {
            const bool pushed = PushNumbered(queue, i);
            EXPECT_EQ(pushed, i < first + AsyncQueue::kCells) << i;
            accepted += pushed;
        }
        EXPECT_EQ(accepted, AsyncQueue::kCells);
        CapturingAppender sink;
        EXPECT_EQ(queue.Drain(sink), AsyncQueue::kCells);
        ExpectNumbered(sink.Entries(), first, AsyncQueue::kCells);
    }
}

TEST_F(AsyncLogTest, MessagesOfEveryLengthSurviveIntact) {
    const std::size_t lengths[] = {0, 1, AsyncQueue::kInlineText - 1, AsyncQueue::kInlineText,
                                   AsyncQueue::kInlineText + 1, 2000, 100000};
    AsyncQueue queue;
    std::vector<std::string> messages;
    for (std::size_t length : lengths) {
        std::string message;
        for (std::size_t i = 0; i < length; ++i) message.push_back(static_cast<char>('A' + (i + length) % 26));
        messages.push_back(message);
        ASSERT_TRUE(queue.TryPush(TimedRecord(TimeOf(0), 4, message)));
    }
    CapturingAppender sink;
    queue.Drain(sink);
    EXPECT_EQ(sink.Messages(), messages);
}

TEST_F(AsyncLogTest, HeapBlocksOfDroppedAndUndrainedRecordsAreFreed) {
    // The checks here are the leak checker's: every spilled message must be freed exactly once.
    const std::string longMessage(2000, 'x');
    {
        AsyncQueue queue;
        for (std::size_t i = 0; i < AsyncQueue::kCells; ++i) queue.TryPush(TimedRecord(TimeOf(i), 4, longMessage));
        EXPECT_FALSE(queue.TryPush(TimedRecord(TimeOf(0), 4, longMessage)));
        CapturingAppender sink;
        ASSERT_EQ(queue.Drain(sink), AsyncQueue::kCells);
        // Left in the queue when it goes away: some on the next lap, past the drained cells.
        for (std::size_t i = 0; i < 10; ++i) queue.TryPush(TimedRecord(TimeOf(i), 4, longMessage));
    }
}

TEST_F(AsyncLogTest, RelayDrainsPeriodicallyAndOnceMoreWhenStopped) {
    AsyncQueue queue;
    CapturingAppender sink;
    {
        LogRelay relay(queue, sink, 10ms);
        ASSERT_TRUE(PushNumbered(queue, 0));
        EXPECT_TRUE(sink.WaitForCount(1)) << "no periodic drain";
    }
    // An interval far beyond the test: only the first drain and the final one on Stop can move
    // records, and Stop must not wait out the interval.
    CapturingAppender stopSink;
    ASSERT_TRUE(PushNumbered(queue, 0));
    LogRelay relay(queue, stopSink, 1h);
    ASSERT_TRUE(stopSink.WaitForCount(1)) << "no first drain";
    for (std::size_t i = 1; i < 100; ++i) ASSERT_TRUE(PushNumbered(queue, i));
    const auto before = std::chrono::steady_clock::now();
    relay.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 30s);
    ExpectNumbered(stopSink.Entries(), 0, 100);
    relay.Stop();  // a second stop is harmless
}

TEST_F(AsyncLogTest, ManyProducersWithARunningRelayLoseNothingButDrops) {
    constexpr std::size_t kProducers = 4;
    constexpr std::size_t kPerProducer = 20000;
    AsyncQueue queue;
    CapturingAppender sink;
    std::vector<std::vector<bool>> accepted(kProducers);
    // On a busy machine the relay may get no processor during the burst: the producers then go on,
    // yielding, until the ring has gone round twice (or a generous time has passed).
    std::atomic<std::size_t> acceptedSoFar{0};
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    {
        LogRelay relay(queue, sink, 1ms);
        std::vector<std::thread> producers;
        for (std::size_t p = 0; p < kProducers; ++p) {
            producers.emplace_back([&, p] {
                std::vector<bool> mine;
                for (std::size_t i = 0; i < kPerProducer || (acceptedSoFar.load() <= 2 * AsyncQueue::kCells &&
                                                             std::chrono::steady_clock::now() < deadline);
                     ++i) {
                    const std::string message = std::to_string(p) + " " + std::to_string(i);
                    const bool taken = queue.TryPush(Record(4, "producer", 0, nullptr, message));
                    mine.push_back(taken);
                    if (taken) {
                        acceptedSoFar.fetch_add(1);
                    } else if (i >= kPerProducer) {
                        std::this_thread::yield();
                    }
                }
                accepted[p] = std::move(mine);
            });
        }
        for (auto& producer : producers) producer.join();
    }

    // Each producer's records arrive once each, in its order, and exactly those it was told were taken.
    std::vector<std::vector<std::size_t>> arrived(kProducers);
    for (const std::string& message : sink.Messages()) {
        std::size_t p = 0;
        std::size_t i = 0;
        const auto space = message.find(' ');
        ASSERT_NE(space, std::string::npos) << message;
        std::from_chars(message.data(), message.data() + space, p);
        std::from_chars(message.data() + space + 1, message.data() + message.size(), i);
        ASSERT_LT(p, kProducers) << message;
        arrived[p].push_back(i);
    }
    std::size_t total = 0;
    for (std::size_t p = 0; p < kProducers; ++p) {
        SCOPED_TRACE(p);
        std::vector<std::size_t> expected;
        for (std::size_t i = 0; i < accepted[p].size(); ++i)
            if (accepted[p][i]) expected.push_back(i);
        EXPECT_EQ(arrived[p], expected);
        total += expected.size();
    }
    // A producer may lose every record to a full ring, but the ring went round more than once.
    EXPECT_GT(total, AsyncQueue::kCells);
}

TEST_F(AsyncLogTest, StartAsyncLoggingReplaysIntoTheMainLoggerWithoutThreadName) {
    platform::SetCurrentThreadName("Speakers");
    CapturingAppender appender;
    InitMainLogger(4, appender);
    auto relay = StartAsyncLogging(10ms);
    ASSERT_NE(GetLogger(kAsyncLogger), nullptr);
    EXPECT_EQ(GetLogger(kAsyncLogger)->MaxSeverity(), 4) << "copied from the main logger";
    ALOG_WARN << "late by " << 480 << " frames";
    ALOG_VERB << "filtered";
    LOG_INFO << "direct";
    relay->Stop();

    // The relay may replay before or after the direct line is written.
    auto entries = appender.Entries();
    ASSERT_EQ(entries.size(), 2U);
    if (entries[0].message != "direct") std::swap(entries[0], entries[1]);
    EXPECT_EQ(entries[0].text.substr(24), "INFO  [Speakers] direct\n");
    EXPECT_EQ(entries[1].text.substr(24), "WARN  late by 480 frames\n") << "formatted on the relay";
    EXPECT_EQ(entries[1].threadId, platform::CurrentThreadId());
}

TEST_F(AsyncLogTest, LaterStartsOnlyAddRelays) {
    CapturingAppender appender;
    InitMainLogger(10, appender);
    auto first = StartAsyncLogging(1ms);
    Logger* asyncLogger = GetLogger(kAsyncLogger);
    auto second = StartAsyncLogging(1ms);
    EXPECT_EQ(GetLogger(kAsyncLogger), asyncLogger);
    for (int i = 0; i < 100; ++i) ALOG_INFO << i;
    first->Stop();
    second->Stop();

    // Two consumers may interleave, but every record arrives exactly once.
    std::vector<std::string> messages = appender.Messages();
    std::sort(messages.begin(), messages.end(), [](const auto& a, const auto& b) { return std::stoi(a) < std::stoi(b); });
    std::vector<std::string> expected;
    for (int i = 0; i < 100; ++i) expected.push_back(std::to_string(i));
    EXPECT_EQ(messages, expected);
}

TEST_F(AsyncLogTest, WithoutAMainLoggerOnlyNoneIsQueuedAndDrainedRecordsAreDiscarded) {
    auto relay = StartAsyncLogging(10ms);
    ASSERT_NE(GetLogger(kAsyncLogger), nullptr);
    EXPECT_EQ(GetLogger(kAsyncLogger)->MaxSeverity(), 0);
    ALOG(Severity::none) << "nobody to replay to";
    ALOG_FATAL << "filtered";
    relay->Stop();

    CapturingAppender appender;
    InitMainLogger(10, appender);
    StartAsyncLogging(10ms)->Stop();
    EXPECT_EQ(appender.Count(), 0U);
}

}  // namespace
}  // namespace vdm::log::test
