/*
 * Loads the engine library once for the test program and gives each test the means to run an
 * instance of it. Log lines arrive through a static callback into one list shared under a mutex,
 * which SetUp empties before each test. Start creates an instance and runs its update loop on a
 * new thread; Stop must follow for each instance that started, because destroying a joinable
 * std::thread ends the program. Request sends one JSON call through a client of its own.
 */
#include "tests/reference/engine/engine_fixture.h"

#include <thread>

namespace vdm::refengine::test {

std::mutex LogCapture::mutex_;
std::vector<std::pair<int32_t, std::string>> LogCapture::lines_;
EngineApi EngineTest::api_;

void TOLVIX_CALL LogCapture::Callback(int32_t severity, const char* message) {
    const std::lock_guard lock(mutex_);
    lines_.emplace_back(severity, message);
}

std::vector<std::pair<int32_t, std::string>> LogCapture::Take() {
    const std::lock_guard lock(mutex_);
    return std::exchange(lines_, {});
}

bool LogCapture::Contains(int32_t severity, const std::string& text) {
    const std::lock_guard lock(mutex_);
    for (const auto& [lineSeverity, line] : lines_) {
        if (lineSeverity == severity && line == text) {
            return true;
        }
    }
    return false;
}

void EngineTest::SetUpTestSuite() {
    static const std::unique_ptr<EngineLibrary> library = EngineLibrary::Open(EngineFile(BinaryFolder()));
    ASSERT_NE(library, nullptr) << EngineFile(BinaryFolder());
    api_ = EngineApi::Bind(*library);
}

void EngineTest::SetUp() {
    ASSERT_NE(api_.GetVersion, nullptr);
    api_.SetLoggerCallback(&LogCapture::Callback);
    api_.SetLogSeverity(10);
    LogCapture::Take();
}

EngineTest::Running EngineTest::Start(const std::string& folder, TolvixParameters* parameters) const {
    Running running;
    running.instance = parameters != nullptr ? api_.InitProcess2(folder.c_str(), parameters)
                                             : api_.InitProcess3(folder.c_str(), nullptr, api_.GetChunkSizeInFrames());
    // No thread was started in this case, so callers must check for a null instance and not pass
    // it to Stop.
    if (running.instance == nullptr) {
        return running;
    }
    TolvixInstance* instance = running.instance;
    running.update = std::thread([instance] { api_.StartUpdateThread(instance, 0); });
    EXPECT_EQ(api_.WaitUpdateThreadReady(instance, 5000), 0);
    return running;
}

void EngineTest::Stop(Running& running) const {
    api_.StopUpdateThread(running.instance);
    // Until join returns, the thread may still be inside StartUpdateThread using the instance, so
    // ExitProcess must come after it.
    running.update.join();
    api_.ExitProcess(running.instance);
    running.instance = nullptr;
}

std::string EngineTest::Request(TolvixInstance* instance, const std::string& request) const {
    TolvixClient* client = api_.NewClient(instance);
    EXPECT_NE(client, nullptr);
    int32_t status = 0;
    char* answer = api_.ProcessJson(client, request.c_str(), &status);
    std::string text = answer != nullptr ? answer : "";
    api_.FreeJsonAnswer(answer);
    api_.DeleteClient(client);
    return text;
}

}  // namespace vdm::refengine::test
