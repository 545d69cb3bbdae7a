// A fixture with the engine library loaded, a log capture and instance helpers.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/reference/engine/engine_library.h"

namespace vdm::refengine::test {

// Everything the engine logged, from any thread.
class LogCapture {
public:
    static void TOLVIX_CALL Callback(int32_t severity, const char* message);
    static std::vector<std::pair<int32_t, std::string>> Take();
    static bool Contains(int32_t severity, const std::string& text);

private:
    static std::mutex mutex_;
    static std::vector<std::pair<int32_t, std::string>> lines_;
};

class EngineTest : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    void SetUp() override;

    // An instance with its update loop running on a thread of its own, as the host runs it.
    struct Running {
        TolvixInstance* instance = nullptr;
        std::thread update;
    };
    Running Start(const std::string& folder, TolvixParameters* parameters = nullptr) const;
    void Stop(Running& running) const;

    // ProcessJson on a fresh client; the answer text ("" for null).
    std::string Request(TolvixInstance* instance, const std::string& request) const;

    static EngineApi api_;
};

}  // namespace vdm::refengine::test
