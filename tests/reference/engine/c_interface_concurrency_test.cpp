// The C interface from several threads at once: one instance called from its audio, update and
// control threads; instances created and destroyed while others process. Meant for the
// sanitizer builds: a race or a leak fails there.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/reference/engine/engine_fixture.h"

namespace vdm::refengine::test {
namespace {

class EngineConcurrencyTest : public EngineTest {
protected:
    // The audio loop of the host: a hot sine in, the output converted out, until told to stop.
    static void ProcessUntil(TolvixInstance* instance, const std::atomic<bool>& stop, std::atomic<int>& chunks) {
        float phase = 0.0f;
        while (!stop.load()) {
            float* in = api_.GetBufferIn(instance);
            for (uint32_t i = 0; i < 480; ++i) {
                in[i] = 2.0f * std::sin(phase);
                phase += 0.1f;
            }
            api_.ProcessAudio(instance, api_.GetBufferIn(instance), api_.GetBufferOut(instance));
            float converted[480];
            api_.AudioConvertTo(api_.GetBufferOut(instance), converted, 480, 5);
            chunks.fetch_add(1);
        }
    }

    ScratchFolder scratch_;
};

TEST_F(EngineConcurrencyTest, OneInstanceTakesCallsFromAudioUpdateAndControlThreads) {
    api_.SetLogSeverity(10);  // the update loop logs while the others work
    Running running = Start(scratch_.Utf8("shared"));
    ASSERT_NE(running.instance, nullptr);

    std::atomic<bool> stop{false};
    std::atomic<int> chunks{0};
    std::thread audio([&] { ProcessUntil(running.instance, stop, chunks); });

    const std::vector<std::string> presets{"Voice", "Music", "Loud", "Neutral"};
    int answered = 0;
    for (int round = 0; round < 200; ++round) {
        const std::string set = nlohmann::json{{"set",
                                                {{"preset", presets[static_cast<size_t>(round) % presets.size()]},
                                                 {"operate", round % 3 != 0},
                                                 {"processorname", "P" + std::to_string(round)}}}}
                                    .dump();
        answered += Request(running.instance, set) == R"({"set":"OK"})" ? 1 : 0;
        const nlohmann::json got = nlohmann::json::parse(
            Request(running.instance, R"({"get":{"input":null,"output":null,"standby":null,"processorname":null}})"));
        EXPECT_EQ(got["get"]["processorname"], "P" + std::to_string(round));
        EXPECT_LE(got["get"]["output"]["pk"].get<float>(), 6.1f);
        if (round % 50 == 0) {
            EXPECT_EQ(api_.SaveState(running.instance), 0);
        }
    }
    EXPECT_EQ(answered, 200);
    // Let the audio thread see the last settings for a while.
    const int seen = chunks.load();
    while (chunks.load() < seen + 20) {
        std::this_thread::yield();
    }
    stop = true;
    audio.join();
    Stop(running);
    EXPECT_GT(chunks.load(), 20);
}

TEST_F(EngineConcurrencyTest, InstancesComeAndGoWhileOthersProcess) {
    api_.SetLogSeverity(5);
    constexpr int kSteady = 2;
    std::vector<Running> steady;
    for (int i = 0; i < kSteady; ++i) {
        steady.push_back(Start(scratch_.Utf8("steady" + std::to_string(i))));
        ASSERT_NE(steady.back().instance, nullptr);
    }
    std::atomic<bool> stop{false};
    std::vector<std::atomic<int>> chunks(kSteady);
    std::vector<std::thread> audio;
    for (int i = 0; i < kSteady; ++i) {
        audio.emplace_back([&, i] { ProcessUntil(steady[static_cast<size_t>(i)].instance, stop, chunks[static_cast<size_t>(i)]); });
    }

    // Two threads create and destroy instances, each with its update loop and a client request.
    std::vector<std::thread> churn;
    std::atomic<int> failures{0};
    for (int t = 0; t < 2; ++t) {
        churn.emplace_back([&, t] {
            for (int round = 0; round < 25; ++round) {
                Running running = Start(scratch_.Utf8("churn" + std::to_string(t) + "-" + std::to_string(round % 3)));
                if (running.instance == nullptr) {
                    failures.fetch_add(1);
                    continue;
                }
                api_.ProcessAudio(running.instance, api_.GetBufferIn(running.instance), api_.GetBufferOut(running.instance));
                if (Request(running.instance, R"({"set":{"preset":"Loud"}})") != R"({"set":"OK"})") {
                    failures.fetch_add(1);
                }
                Stop(running);
            }
        });
    }
    for (std::thread& thread : churn) {
        thread.join();
    }
    stop = true;
    for (std::thread& thread : audio) {
        thread.join();
    }
    for (Running& running : steady) {
        Stop(running);
    }
    EXPECT_EQ(failures.load(), 0);
    for (const std::atomic<int>& count : chunks) {
        EXPECT_GT(count.load(), 0);
    }
}

}  // namespace
}  // namespace vdm::refengine::test
