// The asynchronous log against a widely used asynchronous logger doing the same work, measured in
// the same run:
//   producer_ns  - what one statement costs the logging (real-time) thread, queue not full;
//   records_per_s - records that reach the sink per second when a producer logs flat out and
//                   waits whenever the queue is full (nothing lost).
// Both loggers deliver to a sink that only counts, so neither side formats lines.
#include <benchmark/benchmark.h>
#include <spdlog/async.h>
#include <spdlog/details/null_mutex.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "service/log/async_log.h"
#include "tools/plog/core/logger.h"

namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

constexpr int kBatch = 512;          // well below either queue's capacity: nothing is dropped
constexpr int kBatches = 300;
constexpr int kEndToEndRecords = 100000;

struct Results {
    double vdmProducerNs = 0;
    double spdlogProducerNs = 0;
    double vdmRecordsPerSecond = 0;
    double spdlogRecordsPerSecond = 0;
} gResults;

void WaitForCount(const std::atomic<std::size_t>& count, std::size_t target) {
    while (count.load(std::memory_order_acquire) < target) std::this_thread::yield();
}

class CountingAppender final : public vdm::log::IAppender {
public:
    void Write(const vdm::log::Record&) override { count.fetch_add(1, std::memory_order_release); }
    std::atomic<std::size_t> count{0};
};

class CountingSink final : public spdlog::sinks::base_sink<spdlog::details::null_mutex> {
public:
    std::atomic<std::size_t> count{0};

protected:
    void sink_it_(const spdlog::details::log_msg&) override { count.fetch_add(1, std::memory_order_release); }
    void flush_() override {}
};

// The benchmark's own back-pressure for the end-to-end measure: retries a full queue so that
// every record is delivered (the service's appender drops instead).
class RetryingAppender final : public vdm::log::IAppender {
public:
    explicit RetryingAppender(vdm::log::AsyncQueue& queue) : queue_(queue) {}
    void Write(const vdm::log::Record& record) override {
        while (!queue_.TryPush(record)) std::this_thread::yield();
    }

private:
    vdm::log::AsyncQueue& queue_;
};

// Runs `batch` kBatches times, timing only the batch, and waits for delivery between batches.
template <typename Batch>
double ProducerNanoseconds(benchmark::State& state, const std::atomic<std::size_t>& delivered, Batch batch) {
    std::size_t logged = 0;
    Steady::duration spent{};
    for (auto _ : state) {
        const auto start = Steady::now();
        batch();
        const auto elapsed = Steady::now() - start;
        state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
        spent += elapsed;
        logged += kBatch;
        WaitForCount(delivered, logged);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(logged));
    return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(spent).count()) /
           static_cast<double>(logged);
}

void BM_VdmProducer(benchmark::State& state) {
    vdm::log::ResetLoggersForTesting();
    CountingAppender sink;
    vdm::log::InitMainLogger(10, sink);
    auto relay = vdm::log::StartAsyncLogging(10ms);
    gResults.vdmProducerNs = ProducerNanoseconds(state, sink.count, [] {
        for (int i = 0; i < kBatch; ++i) ALOG_INFO << "text " << i;
    });
    relay->Stop();
    vdm::log::ResetLoggersForTesting();
}
BENCHMARK(BM_VdmProducer)->UseManualTime()->Iterations(kBatches)->Unit(benchmark::kMicrosecond);

void BM_SpdlogProducer(benchmark::State& state) {
    auto logger = spdlog::create_async_nb<CountingSink>("producer");
    auto& sink = static_cast<CountingSink&>(*logger->sinks().front());
    gResults.spdlogProducerNs = ProducerNanoseconds(state, sink.count, [&] {
        for (int i = 0; i < kBatch; ++i) logger->info("text {}", i);
    });
    spdlog::drop("producer");
}
BENCHMARK(BM_SpdlogProducer)->UseManualTime()->Iterations(kBatches)->Unit(benchmark::kMicrosecond);

// Logs kEndToEndRecords flat out; the time runs until the last one reached the sink.
template <typename LogOne>
double RecordsPerSecond(benchmark::State& state, const std::atomic<std::size_t>& delivered, LogOne logOne) {
    std::size_t logged = 0;
    Steady::duration spent{};
    for (auto _ : state) {
        const auto start = Steady::now();
        for (int i = 0; i < kEndToEndRecords; ++i) logOne(i);
        logged += kEndToEndRecords;
        WaitForCount(delivered, logged);
        const auto elapsed = Steady::now() - start;
        state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
        spent += elapsed;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(logged));
    return static_cast<double>(logged) / std::chrono::duration<double>(spent).count();
}

void BM_VdmEndToEnd(benchmark::State& state) {
    vdm::log::ResetLoggersForTesting();
    vdm::log::AsyncQueue queue;
    CountingAppender sink;
    RetryingAppender retrying(queue);
    vdm::log::Logger& main = vdm::log::InitMainLogger(10, sink);
    vdm::log::InitLogger(vdm::log::kAsyncLogger, 10, retrying);
    {
        vdm::log::LogRelay relay(queue, main, 10ms);  // replayed through the main logger, as in service
        gResults.vdmRecordsPerSecond =
            RecordsPerSecond(state, sink.count, [](int i) { ALOG_INFO << "text " << i; });
    }
    vdm::log::ResetLoggersForTesting();
}
BENCHMARK(BM_VdmEndToEnd)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_SpdlogEndToEnd(benchmark::State& state) {
    auto logger = spdlog::create_async<CountingSink>("end_to_end");  // blocks when full: nothing lost
    auto& sink = static_cast<CountingSink&>(*logger->sinks().front());
    gResults.spdlogRecordsPerSecond =
        RecordsPerSecond(state, sink.count, [&](int i) { logger->info("text {}", i); });
    spdlog::drop("end_to_end");
}
BENCHMARK(BM_SpdlogEndToEnd)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void PrintRatio(const char* measure, double vdm, double spdlog) {
    if (vdm > 0 && spdlog > 0) std::printf("ratio %s vdm/spdlog: %.2f\n", measure, vdm / spdlog);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    spdlog::shutdown();
    std::printf("producer_ns vdm %.1f, spdlog %.1f; records_per_s vdm %.0f, spdlog %.0f\n",
                gResults.vdmProducerNs, gResults.spdlogProducerNs, gResults.vdmRecordsPerSecond,
                gResults.spdlogRecordsPerSecond);
    PrintRatio("producer_ns", gResults.vdmProducerNs, gResults.spdlogProducerNs);
    PrintRatio("records_per_s", gResults.vdmRecordsPerSecond, gResults.spdlogRecordsPerSecond);
    return 0;
}
