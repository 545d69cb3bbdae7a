// Shared by the trace tests: a fixture that starts and ends every test with the provider
// unregistered and no VDM_TRACE_* settings, and one traced life of an instance.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/environment.h"
#include "service/trace/trace.h"
#include "tests/support/temporary_folder.h"

namespace vdm::trace::test {

inline constexpr const char* kSettings[] = {"VDM_TRACE_FILE", "VDM_TRACE_LEVEL", "VDM_TRACE_KEYWORDS_ANY",
                                            "VDM_TRACE_KEYWORDS_ALL"};

class TraceTest : public ::testing::Test {
protected:
    void SetUp() override { Reset(); }
    void TearDown() override {
        Reset();
        folder_.reset();
    }

    // A file path in a folder of this test's own.
    std::filesystem::path TempPath(std::string_view name) {
        if (!folder_) folder_.emplace("vdm-trace");
        return folder_->Path() / std::filesystem::path(std::u8string(name.begin(), name.end()));
    }

private:
    static void Reset() {
        UnregisterProvider();
        for (const char* name : kSettings) platform::UnsetEnv(name);
    }

    std::optional<vdm::test::TemporaryFolder> folder_;
};

// One life of an instance, traced the way a processing instance does it: the "WDM thread"
// activity around everything, its steps inside, `passes` audio loop passes with their five steps,
// the registry watch and the plain events of a name change and the stop.
inline constexpr std::uint64_t kLifeEventsBesidesPasses = 16;  // everything enabled
inline constexpr std::uint64_t kEventsPerPass = 12;
inline constexpr std::uint64_t kLifeStartStopEvents = 2;       // "WDM thread", all that level 4 sees

inline void TraceInstanceLife(std::string_view name, int passes) {
    Activity thread("WDM thread", kLevelInformation, kKeywordInstance);
    thread.Start(name);
    {
        Activity creating("Creating instance", kLevelVerbose, kKeywordInstance, &thread);
        creating.Start(name);
        creating.Stop(name);
    }
    Activity loop("Loop", kLevelVerbose, kKeywordInstance, &thread);
    loop.Start(name);
    {
        Activity opening("Opening driver", kLevelVerbose, kKeywordInstance, &thread);
        opening.Start(name);
        opening.Stop(name);
    }
    for (int pass = 0; pass < passes; ++pass) {
        Activity audio("Audio Loop", kLevelVerbose, kKeywordAudio, &thread);
        audio.Start(name, pass);
        for (const char* step : {"Reading audio", "Converting audio in", "Processing audio", "Converting audio out",
                                 "Writing audio"}) {
            Activity inner(step, kLevelVerbose, kKeywordAudio, &audio);
            inner.Start(name, pass);
            inner.Stop(name, pass);
        }
        audio.Stop(name, pass);
    }
    {
        Activity watch("registry watch", kLevelVerbose, kKeywordRegistry, &thread);
        watch.Start(name);
        WriteEvent("Got registry change", name, &watch);
        WriteEvent("Registry change: Name change", name, &watch);
        watch.Stop(name);
    }
    WriteEvent("Closing driver", name, &loop);
    WriteEvent("Closed driver", name, &loop);
    loop.Stop(name);
    WriteEvent("Stopping instance", name, &thread);
    thread.Stop(name);
    WriteEvent("Stopped instance", name, nullptr);
}

inline bool IsZero(const TolvixActivityId& id) {
    for (const std::uint8_t byte : id.bytes) {
        if (byte != 0) return false;
    }
    return true;
}

}  // namespace vdm::trace::test
