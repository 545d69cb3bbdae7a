// Several threads tracing at once into the POSIX sink: every line stays whole, none is lost, and
// a session that changes the enable state meanwhile breaks nothing.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/environment.h"
#include "service/trace/trace.h"
#include "tests/service/trace/trace_test_support.h"

namespace vdm::trace::test {
namespace {

// Six writers with 400 activities each, and a start and a stop for each activity, give 4800
// events.
constexpr int kWriters = 6;
constexpr int kActivitiesPerWriter = 400;

// Long names make lines of about 1.5 KB, so that torn writes would show.
std::string WriterName(int writer) {
    // The letter differs for each writer, 'a' for 0 up to 'f' for 5, so text mixed from two
    // writers would give a name that no writer has.
    return "writer " + std::to_string(writer) + " " + std::string(1200, static_cast<char>('a' + writer));
}

class TraceConcurrencyTest : public TraceTest {
protected:
    void RegisterToFile() {
        ASSERT_TRUE(platform::SetEnv("VDM_TRACE_FILE", TempPath("trace.jsonl").string()));
        ASSERT_TRUE(RegisterProvider());
    }
    // Reads the file back line by line. Call it after the writers are joined, or the count may
    // miss events still to come.
    std::vector<std::string> Lines() {
        std::vector<std::string> lines;
        std::ifstream in(TempPath("trace.jsonl"));
        std::string line;
        while (std::getline(in, line)) lines.push_back(line);
        return lines;
    }
};

// Thread body of one writer. Start and stop carry the same counter, so each value from 0 to 399
// should turn up twice under this writer's name.
void Write(int writer) {
    const std::string name = WriterName(writer);
    for (int i = 0; i < kActivitiesPerWriter; ++i) {
        Activity activity("Processing audio", kLevelVerbose, kKeywordAudio);
        activity.Start(name, i);
        activity.Stop(name, i);
    }
}

TEST_F(TraceConcurrencyTest, ConcurrentWritersProduceWholeLinesAndLoseNone) {
    RegisterToFile();
    const WriteCounts before = Counts();
    std::vector<std::thread> writers;
    for (int writer = 0; writer < kWriters; ++writer) writers.emplace_back(Write, writer);
    for (auto& thread : writers) thread.join();
    EXPECT_EQ(Counts().failed, before.failed);

    const auto lines = Lines();
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kWriters * kActivitiesPerWriter * 2));
    // Counter values grouped by instance name. A multiset keeps duplicates, which is what lets the
    // test tell a lost event from one written twice.
    std::map<std::string, std::multiset<std::int64_t>> counters;
    for (const std::string& line : lines) {
        nlohmann::json event;
        ASSERT_NO_THROW(event = nlohmann::json::parse(line)) << line.substr(0, 200);
        const auto& fields = event["fields"];
        counters[fields["inst_name"].get<std::string>()].insert(fields["counter"].get<std::int64_t>());
    }
    // A damaged name that still parsed as JSON would show up here as a seventh key.
    ASSERT_EQ(counters.size(), static_cast<std::size_t>(kWriters));
    for (int writer = 0; writer < kWriters; ++writer) {
        const auto& seen = counters[WriterName(writer)];
        ASSERT_EQ(seen.size(), static_cast<std::size_t>(2 * kActivitiesPerWriter));
        // The size check above and two hits for each value together rule out both missing and
        // surplus events.
        for (int i = 0; i < kActivitiesPerWriter; ++i) EXPECT_EQ(seen.count(i), 2U) << writer << " " << i;
    }
}

TEST_F(TraceConcurrencyTest, WritersFollowASessionThatChangesTheEnableStateMeanwhile) {
    RegisterToFile();
    std::atomic<bool> done{false};
    std::thread session([&] {
        // What the system's enable callback does while a session narrows, widens and stops.
        for (int round = 0; !done.load(); ++round) {
            // Writers send level 5 audio events, so only the first state lets them through. The
            // second excludes them by level and by keyword, and the third disables the provider.
            switch (round % 3) {
                case 0: ApplyEnableChange(true, kLevelVerbose, ~std::uint64_t{0}, 0); break;
                case 1: ApplyEnableChange(true, kLevelInformation, kKeywordInstance, 0); break;
                default: ApplyEnableChange(false, 0, 0, 0); break;
            }
            std::this_thread::yield();
        }
    });
    std::vector<std::thread> writers;
    // Taken before any writer starts, so the difference below covers all of their events.
    const WriteCounts before = Counts();
    for (int writer = 0; writer < kWriters; ++writer) writers.emplace_back(Write, writer);
    for (auto& thread : writers) thread.join();
    // Set only after the writers are joined, so that the enable state keeps changing for as long
    // as they run.
    done = true;
    session.join();

    EXPECT_EQ(Counts().failed, before.failed);
    const auto lines = Lines();
    // How many events pass depends on timing, so the file is compared with the sink's own count of
    // written events instead of a fixed number.
    EXPECT_EQ(lines.size(), Counts().written - before.written);
    for (const std::string& line : lines) {
        nlohmann::json event;
        ASSERT_NO_THROW(event = nlohmann::json::parse(line)) << line.substr(0, 200);
        // Each activity is stopped explicitly, so no automatic stop event may appear, even if the
        // state changed between start and stop.
        EXPECT_EQ(event["name"], "Processing audio");
    }
}

}  // namespace
}  // namespace vdm::trace::test
