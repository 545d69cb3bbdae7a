// Tracing from a real-time audio thread must not allocate, whether the provider is enabled or not.
// This binary links the allocation counter, which counts the calls made by the test's own thread.
#include <gtest/gtest.h>

#include <string>

#include "platform/core/environment.h"
#include "service/trace/trace.h"
#include "tests/service/trace/trace_test_support.h"
#include "tests/support/allocation_counter.h"

namespace vdm::trace::test {
namespace {

using vdm::test::NewCallsDuring;

using TraceAllocationTest = TraceTest;

// One audio loop pass with a long device name (beyond any small-string buffer) and a plain event.
void AudioPass(const std::string& name) {
    Activity audio("Audio Loop", kLevelVerbose, kKeywordAudio);
    audio.Start(name, 7);
    for (const char* step : {"Reading audio", "Converting audio in", "Processing audio", "Converting audio out",
                             "Writing audio"}) {
        Activity inner(step, kLevelVerbose, kKeywordAudio, &audio);
        inner.Start(name, 7);
        inner.Stop(name, 7);
    }
    Activity open("Writing audio", kLevelVerbose, kKeywordAudio, &audio);
    open.Start(name, 8);  // stopped automatically
    WriteEvent("Closing driver", name, &audio);
    audio.Stop(name, 7);
}

TEST_F(TraceAllocationTest, AnAudioPassAllocatesNothingEnabledOrNot) {
    const std::string name = "Studio A, the long name of a device " + std::string(300, 'n');
    const std::string counted = "counted";  // shows the counter sees this thread's allocations
    ASSERT_GT(NewCallsDuring([&] { std::string copy = counted + name; }), 0U);

    ASSERT_TRUE(RegisterProvider());
    EXPECT_EQ(NewCallsDuring([&] { AudioPass(name); }), 0U) << "disabled";
    UnregisterProvider();

#ifdef _WIN32
    ASSERT_TRUE(RegisterProvider());
    ApplyEnableChange(true, 0, ~std::uint64_t{0}, 0);
#else
    ASSERT_TRUE(platform::SetEnv("VDM_TRACE_FILE", TempPath("trace.jsonl").string()));
    ASSERT_TRUE(RegisterProvider());
#endif
    const WriteCounts before = Counts();
    EXPECT_EQ(NewCallsDuring([&] { AudioPass(name); }), 0U) << "enabled";
    EXPECT_EQ(Counts().written - before.written, 15U);
    EXPECT_EQ(Counts().failed, before.failed);
}

}  // namespace
}  // namespace vdm::trace::test
