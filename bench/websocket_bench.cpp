// Asio's inlined code trips the null-dereference analysis at -O2; the warning says nothing about ours.
#pragma GCC diagnostic ignored "-Wnull-dereference"

// The CPU cost of serving one "wscloud" client that subscribes at the pages' default refresh (one
// "change" every 20 ms), as a fraction of one core. The baseline, measured in the same run with the
// same client loop, is a bare WebSocket echo server on its own thread: the floor that any WebSocket
// server pays for the same traffic. The ratio shows what the engine's server adds on top of it.
//
// The server's share is the process's CPU time less the client thread's own, over the wall time.
#include <benchmark/benchmark.h>

#include <time.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "reference/engine/instance.h"
#include "reference/engine/web/web_server.h"
#include "tests/reference/engine/manager_subscription.h"
#include "tests/reference/engine/web_client.h"
#include "tests/support/temporary_folder.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

using vdm::refengine::test::kManagerSubscription;

constexpr auto kRefresh = std::chrono::milliseconds(20);
constexpr int kRounds = 250;  // five seconds of subscription

double Seconds(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// A WebSocket server that sends every message back, on a thread of its own, for one client.
class EchoServer {
public:
    EchoServer() : acceptor_(io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {
        thread_ = std::thread([this] {
            try {
                tcp::socket socket = acceptor_.accept();
                beast::websocket::stream<tcp::socket> ws(std::move(socket));
                ws.accept();
                beast::flat_buffer buffer;
                for (;;) {
                    ws.read(buffer);
                    ws.text(ws.got_text());
                    ws.write(buffer.data());
                    buffer.consume(buffer.size());
                }
            } catch (const std::exception&) {
                // the client went
            }
        });
    }
    ~EchoServer() { thread_.join(); }
    uint16_t Port() const { return acceptor_.local_endpoint().port(); }

private:
    asio::io_context io_;
    tcp::acceptor acceptor_;
    std::thread thread_;
};

// The engine's own server on an instance in a scratch folder.
class EngineServer {
public:
    EngineServer()
        : folder_("vdm-websocket-bench"),
          instance_(vdm::refengine::Instance::Create(folder_.Path().string(), nullptr, {480, 1, 48000})),
          server_(vdm::refengine::WebServer::Start(*instance_, FreePortNumber(), 0)) {}
    ~EngineServer() {
        server_->Stop(std::chrono::milliseconds(1000));
        server_.reset();
        instance_.reset();
    }
    uint16_t Port() const { return server_->HttpPort(); }

private:
    static uint32_t FreePortNumber() { return vdm::refengine::test::FreePort(); }
    vdm::test::TemporaryFolder folder_;
    std::unique_ptr<vdm::refengine::Instance> instance_;
    std::unique_ptr<vdm::refengine::WebServer> server_;
};

// The client loop: one message, its answer, then wait for the next tick. Reports the server's CPU
// time as a fraction of the wall time.
void Subscribe(benchmark::State& state, uint16_t port) {
    auto client = vdm::refengine::test::WsClient::Connect({port});
    client->Ask(kManagerSubscription);  // the first answer pays for the set-up
    const double processStart = Seconds(CLOCK_PROCESS_CPUTIME_ID);
    const double clientStart = Seconds(CLOCK_THREAD_CPUTIME_ID);
    const auto wallStart = Clock::now();
    auto next = wallStart;
    for (auto _ : state) {
        benchmark::DoNotOptimize(client->Ask(kManagerSubscription));
        next += kRefresh;
        std::this_thread::sleep_until(next);
    }
    const double wall = std::chrono::duration<double>(Clock::now() - wallStart).count();
    const double server = (Seconds(CLOCK_PROCESS_CPUTIME_ID) - processStart) - (Seconds(CLOCK_THREAD_CPUTIME_ID) - clientStart);
    state.counters["server_core_fraction"] = server / wall;
}

void BM_EchoBaseline(benchmark::State& state) {
    EchoServer server;
    Subscribe(state, server.Port());
}

void BM_EngineSubscription(benchmark::State& state) {
    EngineServer server;
    Subscribe(state, server.Port());
}

// After the table: each server's share of one core and the engine's ratio to the echo baseline.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const auto found = run.counters.find("server_core_fraction");
            if (found != run.counters.end()) {
                fractions_[run.benchmark_name()] = found->second.value;
            }
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\nserver CPU for one client subscribing every 20 ms, as a fraction of one core:\n");
        double baseline = 0.0;
        double engine = 0.0;
        for (const auto& [name, fraction] : fractions_) {
            std::printf("  %-48s %.5f\n", name.c_str(), fraction);
            (name.starts_with("BM_Echo") ? baseline : engine) = fraction;
        }
        if (baseline > 0.0) {
            std::printf("engine server / echo baseline: %.2f\n", engine / baseline);
        }
    }

private:
    std::map<std::string, double> fractions_;
};

}  // namespace

BENCHMARK(BM_EchoBaseline)->Iterations(kRounds)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EngineSubscription)->Iterations(kRounds)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
