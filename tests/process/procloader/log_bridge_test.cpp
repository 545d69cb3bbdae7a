// The bridge from the libraries' log callback to the registered logger, on one thread and among
// library threads while the logger is replaced.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "process/procloader/log_bridge.h"
#include "tests/process/procloader/log_recorder.h"

namespace vdm::procloader {
namespace {

using test::LogLine;

class LogBridge : public ::testing::Test {
protected:
    void SetUp() override { SetProcessLogger({}); }
    void TearDown() override { SetProcessLogger({}); }
};

TEST_F(LogBridge, PassesMessagesToTheRegisteredLoggerAndDropsThemWithoutOne) {
    test::LogRecorder first;
    test::LogRecorder second;
    EngineLogCallback(4, "before any logger");
    SetProcessLogger(first.Function());
    EngineLogCallback(2, "to the first");
    EngineLogCallback(42, nullptr);  // severity unchanged, whatever its number; no text is empty
    SetProcessLogger(second.Function());
    EngineLogCallback(10, "to the second");
    SetProcessLogger({});
    EngineLogCallback(1, "after the logger was removed");
    EXPECT_EQ(first.Lines(), (std::vector<LogLine>{{2, "to the first"}, {42, ""}}));
    EXPECT_EQ(second.Lines(), (std::vector<LogLine>{{10, "to the second"}}));
}

// Library threads log while the manager replaces the logger: every message reaches exactly one
// of the loggers, none is lost or torn.
TEST_F(LogBridge, LibraryThreadsLogWhileTheLoggerIsReplaced) {
    constexpr int kThreads = 4;
    constexpr int kMessages = 2000;
    std::atomic<int> delivered{0};
    std::atomic<int> torn{0};
    const std::string message(200, 'm');  // longer than a small-string buffer
    const auto counter = [&](std::int32_t severity, std::string_view text) {
        if (severity != 4 || text != message) ++torn;
        ++delivered;
    };
    SetProcessLogger(counter);
    std::atomic<bool> done{false};
    std::thread replacer([&] {
        while (!done.load()) SetProcessLogger(counter);
    });
    std::vector<std::thread> library;
    for (int t = 0; t < kThreads; ++t) {
        library.emplace_back([&] {
            for (int i = 0; i < kMessages; ++i) EngineLogCallback(4, message.c_str());
        });
    }
    for (std::thread& thread : library) thread.join();
    done = true;
    replacer.join();
    EXPECT_EQ(delivered.load(), kThreads * kMessages);
    EXPECT_EQ(torn.load(), 0);
}

}  // namespace
}  // namespace vdm::procloader
