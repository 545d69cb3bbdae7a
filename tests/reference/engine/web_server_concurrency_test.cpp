// The web server among the host's threads: audio, update loop and control threads on one instance
// while clients talk to it, several instances side by side, instances that come and go with their
// servers. Meant for the sanitizer builds as well: a race, a leak or a hang fails there.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/reference/engine/engine_fixture.h"
#include "tests/reference/engine/web_client.h"

namespace vdm::refengine::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// What a start returns when no server runs. A server that has stopped is told by a status of 0
// instead.
constexpr TolvixWebserverId kNone = -1;
// A null leaf asks for a value. The answer carries the same names under "change", which is how the
// tests tell it from an error.
const char* const kSubscription =
    R"({"change":{"processorname":null,"vu":{"in":null,"out":null},"settings":{"general":{"operate":null}}}})";

class WebServerConcurrencyTest : public EngineTest {
protected:
    // The host's audio loop: a tone in 480-frame chunks until told to stop.
    static void ProcessUntil(TolvixInstance* instance, const std::atomic<bool>& stop, std::atomic<int>& chunks) {
        // The phase runs on across chunks, so the tone has no jump at a chunk's edge.
        float phase = 0.0f;
        // The flag is read only between chunks: a stop takes effect after the current chunk and
        // its sleep, and a thread must still be joined before its instance goes.
        while (!stop.load()) {
            float* in = api_.GetBufferIn(instance);
            for (uint32_t i = 0; i < 480; ++i) {
                in[i] = 0.3f * std::sin(phase);
                phase += 0.05f;
            }
            api_.ProcessAudio(instance, in, api_.GetBufferOut(instance));
            // Counted after the call returns, so the number is of chunks the engine has finished.
            chunks.fetch_add(1);
            std::this_thread::sleep_for(1ms);
        }
    }

    ScratchFolder scratch_;
};

TEST_F(WebServerConcurrencyTest, ControlThreadRestartsTheServerWhileClientsAndAudioRun) {
    api_.SetLogSeverity(10);
    Running running = Start(scratch_.Utf8("restarting"));
    ASSERT_NE(running.instance, nullptr);
    std::atomic<bool> stop{false};
    std::atomic<int> chunks{0};
    std::thread audio([&] { ProcessUntil(running.instance, stop, chunks); });

    // One port serves all rounds, so the client thread can connect again without being told of a
    // restart.
    const uint16_t port = FreePort();
    std::atomic<int> answers{0};
    std::atomic<int> wrongAnswers{0};
    std::thread client([&] {
        while (!stop.load()) {
            try {
                const auto socket = WsClient::Connect({port});
                // There is no test for a closed socket here: when the server stops, Ask throws and
                // control goes to the outer loop, which connects anew.
                while (!stop.load()) {
                    // With exceptions turned off, text that is not JSON becomes a discarded value.
                    // It contains nothing, so it counts as a wrong answer; a parse error thrown
                    // here would not be caught by the handler for std::runtime_error below.
                    const json answer = json::parse(socket->Ask(kSubscription), nullptr, false);
                    if (answer.contains("change") && answer["change"].contains("vu")) {
                        answers.fetch_add(1);
                    } else {
                        wrongAnswers.fetch_add(1);
                    }
                }
            } catch (const std::runtime_error&) {
                std::this_thread::sleep_for(2ms);  // the server is between a stop and a start
            }
        }
    });

    for (int round = 0; round < 15; ++round) {
        const TolvixWebserverId id = api_.Webserver(port, 0, running.instance);
        ASSERT_NE(id, kNone) << "round " << round;
        EXPECT_EQ(api_.Webserver_Status(id), TOLVIX_WEBSERVER_HTTP_RUNNING);
        const int before = answers.load();
        // Waits at most 200 times 5 ms, about one second, for three answers from this round's
        // server. Running out of time does not fail here; the total at the end shows it.
        for (int wait = 0; wait < 200 && answers.load() < before + 3; ++wait) {
            std::this_thread::sleep_for(5ms);
        }
        // Even rounds switch off and odd rounds switch on, so a control request goes to the
        // instance while audio and the client are busy with it.
        EXPECT_EQ(Request(running.instance, round % 2 == 0 ? R"({"set":{"operate":false}})" : R"({"set":{"operate":true}})"),
                  R"({"set":"OK"})");
        api_.Webserver_Stop(id, 1000);
        EXPECT_EQ(api_.Webserver_Status(id), 0u);
    }
    // The flag ends both loops. Both threads are joined before the instance stops, because the
    // audio thread uses its buffers until its last chunk.
    stop = true;
    client.join();
    audio.join();
    Stop(running);
    // Three answers in each of the 15 rounds would give 45; more than 15 leaves room for slow
    // machines, yet needs more than one a round on average.
    EXPECT_GT(answers.load(), 15);
    EXPECT_EQ(wrongAnswers.load(), 0);
    EXPECT_GT(chunks.load(), 0);
}

TEST_F(WebServerConcurrencyTest, InstancesSideBySideServeTheirOwnValues) {
    api_.SetLogSeverity(4);
    constexpr int kInstances = 3;
    std::vector<Running> instances;
    std::vector<TolvixWebserverId> servers;
    std::vector<uint16_t> ports;
    std::atomic<bool> stop{false};
    // Built at its full size, since atomics can be neither copied nor moved and the vector could
    // not grow.
    std::vector<std::atomic<int>> chunks(kInstances);
    std::vector<std::thread> audio;
    // Every instance and server exists before the first thread starts. The threads reach into
    // these vectors by reference, and a later push_back could move the elements.
    for (int i = 0; i < kInstances; ++i) {
        instances.push_back(Start(scratch_.Utf8("side" + std::to_string(i))));
        ASSERT_NE(instances.back().instance, nullptr);
        // The name is the instance's mark: P0, P1 or P2. A server that answered for another
        // instance would show the wrong one.
        ASSERT_EQ(Request(instances.back().instance, json{{"set", {{"processorname", "P" + std::to_string(i)}}}}.dump()),
                  R"({"set":"OK"})");
        ports.push_back(FreePort());
        servers.push_back(api_.Webserver(ports.back(), 0, instances.back().instance));
        ASSERT_NE(servers.back(), kNone);
    }
    for (int i = 0; i < kInstances; ++i) {
        // The index is captured by value because the loop goes on changing it while the thread
        // runs.
        audio.emplace_back([&, i] { ProcessUntil(instances[size_t(i)].instance, stop, chunks[size_t(i)]); });
    }
    std::atomic<int> mismatches{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < kInstances; ++i) {
        clients.emplace_back([&, i] {
            const auto socket = WsClient::Connect({ports[size_t(i)]});
            for (int round = 0; round < 40; ++round) {
                const json answer = json::parse(socket->Ask(kSubscription));
                if (answer["change"]["processorname"] != "P" + std::to_string(i)) {
                    mismatches.fetch_add(1);
                }
                std::this_thread::sleep_for(2ms);
            }
        });
    }
    // The clients are joined first, so audio keeps running through all their requests.
    for (std::thread& thread : clients) {
        thread.join();
    }
    stop = true;
    for (std::thread& thread : audio) {
        thread.join();
    }
    for (int i = 0; i < kInstances; ++i) {
        api_.Webserver_Stop(servers[size_t(i)], 1000);
        Stop(instances[size_t(i)]);
    }
    EXPECT_EQ(mismatches.load(), 0);
}

TEST_F(WebServerConcurrencyTest, InstancesComeAndGoWithTheirServers) {
    api_.SetLogSeverity(4);
    for (int round = 0; round < 12; ++round) {
        // Three folder names take turns: round 3 starts again in the folder that round 0 used.
        Running running = Start(scratch_.Utf8("churn" + std::to_string(round % 3)));
        ASSERT_NE(running.instance, nullptr);
        const uint16_t port = FreePort();
        const TolvixWebserverId id = api_.Webserver(port, 0, running.instance);
        ASSERT_NE(id, kNone);
        std::unique_ptr<WsClient> socket = WsClient::Connect({port});
        EXPECT_TRUE(json::parse(socket->Ask(kSubscription)).contains("change"));
        if (round % 2 == 0) {
            api_.Webserver_Stop(id, 1000);
        }
        // Odd rounds leave the server running: ExitProcess stops it before the instance goes.
        Stop(running);
        // Holds on both paths: after the explicit stop in even rounds, and after the instance
        // alone has gone in odd ones.
        EXPECT_EQ(api_.Webserver_Status(id), 0u);
        // The client object outlives the instance, so it can see that the server closed its end.
        EXPECT_TRUE(socket->WaitClosed(2s));
    }
}

}  // namespace
}  // namespace vdm::refengine::test
