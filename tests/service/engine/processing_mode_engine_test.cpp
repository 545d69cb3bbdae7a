// The engine as the service meets it: processing mode of the real vdm-service with the reference
// engine found (or not) where it searches, and the engine's own messages in the service log.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "service/engine/dyn_loader.h"
#include "service/log/engine_log_bridge.h"
#include "tests/service/engine/engine_files.h"
#include "tests/support/run_process.h"
#include "tools/plog/core/appender.h"
#include "tools/plog/core/logger.h"

namespace vdm::test {
namespace {

namespace fs = std::filesystem;
using tolvix::helper::CDynLoader;

std::string PathUtf8(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::string::size_type start = 0;
    while (start < text.size()) {
        const std::string::size_type end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return lines;
}

// The line after its local time stamp ("2025-03-07 09:05:02.041 "), or "" when it has none.
std::string Unstamped(std::string_view line) {
    constexpr std::string_view kStampShape = "dddd-dd-dd dd:dd:dd.ddd ";
    if (line.size() < kStampShape.size()) return "";
    for (std::size_t i = 0; i < kStampShape.size(); ++i) {
        const bool digit = line[i] >= '0' && line[i] <= '9';
        if (kStampShape[i] == 'd' ? !digit : line[i] != kStampShape[i]) return "";
    }
    return std::string(line.substr(kStampShape.size()));
}

std::string EngineVersion() {
    CDynLoader engine;
    if (!engine.Load(PathUtf8(EngineLibrary()))) return "(engine not loaded)";
    return engine.GetVersion()();
}

// The library is looked for beside the program and then in the current folder. The one found here
// has a stereo shape, so the supervisor logs its version, refuses it and processing mode ends with
// 0 (a library that fits runs until the service is stopped: see the processing tests).
TEST(ProcessingModeWithEngine, LogsTheEngineVersionWhenTheLibraryIsFound) {
    enum class Place { nowhere, besideProgram, currentFolder };
    struct Case {
        const char* name;
        Place place;
        std::vector<std::string> options;
        int exitCode;
        std::vector<std::string> lines;  // of standard error, after their time stamps
    };
    const std::vector<std::string> refused{"INFO  [MAIN] QUORVANE.CL Version " + EngineVersion(),
                                           "ERROR [MAIN] The DLL has incompatible settings with this software"};
    const std::string notLoadedLine = "FATAL [MAIN] " + std::string(service::kEngineLibraryFile) + " can not be loaded";
    const std::vector<Case> cases{
        {"beside the program", Place::besideProgram, {}, 0, refused},
        {"in the current folder", Place::currentFolder, {}, 0, refused},
        {"most verbose", Place::besideProgram, {"-vvvvvv"}, 0, refused},
        {"nowhere", Place::nowhere, {}, 1, {notLoadedLine}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryFolder scratch;
        const fs::path programFolder = scratch.Folder("program");
        const fs::path currentFolder = scratch.Folder("current");
        const fs::path program = CopyInto(BuiltProgram("vdm-service"), programFolder);
        if (c.place == Place::besideProgram) CopyInto(VariantLibrary("stereo"), programFolder);
        if (c.place == Place::currentFolder) CopyInto(VariantLibrary("stereo"), currentFolder);
        std::vector<std::string> arguments{"vdm-service"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        ProcessOptions options;
        options.workingDirectory = currentFolder;
        // The supervisor creates its storage folder and registry keys in a system root of the test's
        // (whose shared data folder exists, as on every system).
        options.environment["VDM_SYSROOT"] = PathUtf8(scratch.Folder("root"));
        std::filesystem::create_directories(scratch.Path() / "root" / "var" / "lib");

        const ProcessResult result = RunProcess(program, arguments, options);
        const std::string err = NormalizeNewlines(result.err);
        EXPECT_EQ(result.exitCode, c.exitCode) << err;
        EXPECT_EQ(NormalizeNewlines(result.out), "");
        std::vector<std::string> lines;
        for (const std::string& line : Lines(err)) lines.push_back(Unstamped(line));
        // At the default verbosity these lines are all there is; more verbose runs may add others.
        if (c.options.empty()) {
            EXPECT_EQ(lines, c.lines) << err;
        } else {
            for (const std::string& line : c.lines) {
                EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line << "\n" << err;
            }
        }
    }
}

class RecordingAppender final : public log::IAppender {
public:
    // The engine writes from its own threads too.
    void Write(const log::Record& record) override {
        const std::lock_guard lock(mutex_);
        lines_.push_back({record.Severity(), std::string(record.Message())});
    }
    struct Line {
        int severity;
        std::string message;
    };
    std::vector<Line> Lines() const {
        const std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Line> lines_;
};

// One instance's life with the engine told to log up to the main logger's maximum, as processing
// mode tells it: the instance's messages arrive in the service log at the engine's severities.
TEST(ProcessingModeWithEngine, EngineMessagesReachTheServiceLogAtTheirSeverity) {
    struct Case {
        int maxSeverity;
        bool creationLogged;      // "instance created in ..." at INFO (4)
        bool updateThreadLogged;  // "update thread started ..." at VERB (5), from the update task
    };
    const std::vector<Case> cases{
        {1, false, false},
        {4, true, false},
        {5, true, true},
        {10, true, true},
    };
    CDynLoader engine;
    ASSERT_TRUE(engine.Load(PathUtf8(EngineLibrary())));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.maxSeverity);
        log::ResetLoggersForTesting();
        RecordingAppender appender;
        log::InitMainLogger(c.maxSeverity, appender);
        engine.SetLoggerCallback()(&log::EngineLogCallback);
        engine.SetLogSeverity()(log::EngineLogSeverity(c.maxSeverity));

        TemporaryFolder storage;
        TolvixParameters* parameters = engine.NewParameters()();
        ASSERT_NE(parameters, nullptr);
        TolvixInstance* instance = engine.InitProcess2()(PathUtf8(storage.Path()).c_str(), parameters);
        ASSERT_NE(instance, nullptr);
        std::thread update([&] { engine.StartUpdateThread()(instance, 0); });
        EXPECT_EQ(engine.WaitUpdateThreadReady()(instance, 5000), 0);
        engine.StopUpdateThread()(instance);
        update.join();
        engine.ExitProcess()(instance);
        engine.FreeParameters()(parameters);

        bool creation = false;
        bool updateThread = false;
        for (const RecordingAppender::Line& line : appender.Lines()) {
            SCOPED_TRACE(line.message);
            EXPECT_GE(line.severity, 0);
            EXPECT_LE(line.severity, c.maxSeverity);
            if (line.message.starts_with("instance created in ")) creation = line.severity == 4;
            if (line.message.starts_with("update thread started")) updateThread = line.severity == 5;
        }
        EXPECT_EQ(creation, c.creationLogged);
        EXPECT_EQ(updateThread, c.updateThreadLogged);
        log::ResetLoggersForTesting();
    }
}

}  // namespace
}  // namespace vdm::test
