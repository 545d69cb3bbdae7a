// The POSIX sink end to end: events written through activities and plain events, read back from
// the JSON-lines file named by VDM_TRACE_FILE.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "platform/core/environment.h"
#include "platform/core/thread.h"
#include "service/trace/trace.h"
#include "tests/service/trace/trace_test_support.h"

namespace vdm::trace::test {
namespace {

using nlohmann::json;

// Parses the whole file again on every call, so tests can read it repeatedly while events are
// being added.
std::vector<json> ReadEvents(const std::filesystem::path& file) {
    std::vector<json> events;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) events.push_back(json::parse(line));  // throws on a broken line
    return events;
}

// Builds the expected id text separately from the formatter that the sink uses, so that a mistake
// in one is not repeated in the other.
std::string GuidText(const TolvixActivityId& id) {
    static const char* kHex = "0123456789ABCDEF";
    // Byte positions in print order, with -1 for a dash. The first three groups are reversed
    // because they are stored low byte first, and the last eight bytes are taken as they are.
    const int order[] = {3, 2, 1, 0, -1, 5, 4, -1, 7, 6, -1, 8, 9, -1, 10, 11, 12, 13, 14, 15};
    std::string text = "{";
    for (const int index : order) {
        if (index < 0) {
            text += '-';
            continue;
        }
        // High half first, then low half: byte 0xA3 gives A and 3.
        text += kHex[id.bytes[index] >> 4];
        text += kHex[id.bytes[index] & 0xF];
    }
    return text + "}";
}

class TraceFileTest : public TraceTest {
protected:
    // Registers with the sink writing to this test's file; the settings not given stay unset.
    void RegisterWith(const char* level = nullptr, const char* any = nullptr, const char* all = nullptr) {
        // Settings go into the environment before RegisterProvider is called at the end, because
        // registration is what picks them up.
        ASSERT_TRUE(platform::SetEnv("VDM_TRACE_FILE", File().string()));
        const struct {
            const char* name;
            const char* value;
        } settings[] = {{"VDM_TRACE_LEVEL", level}, {"VDM_TRACE_KEYWORDS_ANY", any}, {"VDM_TRACE_KEYWORDS_ALL", all}};
        for (const auto& setting : settings) {
            // A null pointer leaves the variable untouched, which is different from setting it to
            // empty text.
            if (setting.value != nullptr) {
                ASSERT_TRUE(platform::SetEnv(setting.name, setting.value));
            }
        }
        ASSERT_TRUE(RegisterProvider());
    }
    std::filesystem::path File() { return TempPath("trace.jsonl"); }
    std::vector<json> Events() { return ReadEvents(File()); }
};

TEST_F(TraceFileTest, WritesAnActivityWithItsNameOpcodesLevelKeywordFieldsAndIds) {
    RegisterWith();
    // Not started yet, but it already has an id, which the inner activity below names as its
    // related id.
    Activity outer("WDM thread", kLevelInformation, kKeywordInstance);
    {
        Activity audio("Audio Loop", kLevelVerbose, kKeywordAudio, &outer);
        audio.Start("Studio A", 41);
        audio.Stop("Studio A", 42);
        // Read while both activities are still open, so events have to reach the file as they are
        // written and not only at unregistration.
        const auto events = Events();
        ASSERT_EQ(events.size(), 2U);
        const json& start = events[0];
        const json& stop = events[1];
        EXPECT_EQ(start["provider"], "QUORVANE.CL.drv");
        EXPECT_EQ(start["name"], "Audio Loop");
        EXPECT_EQ(start["opcode"], 1);
        EXPECT_EQ(start["level"], 5);
        EXPECT_EQ(start["keyword"], "0x200000000000");
        EXPECT_EQ(start["activity_id"], GuidText(audio.Id()));
        EXPECT_EQ(start["related_id"], GuidText(outer.Id()));
        EXPECT_EQ(start["fields"], json::parse(R"({"inst_name":"Studio A","counter":41})"));
        // The activity was started on this thread, so the sink must report this thread's id.
        EXPECT_EQ(start["thread_id"], platform::CurrentThreadId());
        EXPECT_TRUE(start["timestamp"].get<std::string>().ends_with("Z"));

        EXPECT_EQ(stop["name"], "Audio Loop");
        EXPECT_EQ(stop["opcode"], 2);
        EXPECT_EQ(stop["level"], 5);
        EXPECT_EQ(stop["keyword"], "0x200000000000");
        EXPECT_EQ(stop["activity_id"], GuidText(audio.Id()));
        EXPECT_FALSE(stop.contains("related_id"));  // only the start carries it
        EXPECT_EQ(stop["fields"], json::parse(R"({"inst_name":"Studio A","counter":42})"));
    }
    // The parent starts after its child has stopped. The order of lines follows the calls, not the
    // nesting, so this becomes the third event.
    outer.Start("Studio A");
    const auto events = Events();
    ASSERT_EQ(events.size(), 3U);
    EXPECT_EQ(events[2]["name"], "WDM thread");
    EXPECT_EQ(events[2]["level"], 4);
    EXPECT_EQ(events[2]["keyword"], "0x100000000000");
    EXPECT_FALSE(events[2].contains("related_id"));  // an outer activity relates to nothing
    EXPECT_EQ(events[2]["fields"], json::parse(R"({"inst_name":"Studio A"})"));
    outer.Stop("Studio A");
}

TEST_F(TraceFileTest, StopsAnOpenActivityAutomaticallyAtItsLevelAndKeyword) {
    RegisterWith();
    // Level and keyword vary from row to row, so an automatic stop with fixed values would fail at
    // least one of them.
    const struct {
        const char* name;
        std::uint8_t level;
        std::uint64_t keyword;
        const char* keywordText;
    } cases[] = {
        {"WDM thread", kLevelInformation, kKeywordInstance, "0x100000000000"},
        {"Loop", kLevelVerbose, kKeywordInstance, "0x100000000000"},
        {"Writing audio", kLevelVerbose, kKeywordAudio, "0x200000000000"},
        {"registry watch", kLevelVerbose, kKeywordRegistry, "0x400000000000"},
    };
    // The file keeps growing over the cases, so this remembers how many events the earlier ones
    // left.
    std::size_t seen = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TolvixActivityId id{};
        {
            Activity activity(c.name, c.level, c.keyword);
            activity.Start("Studio A");
            // Copied out here because the activity is gone by the time the file is checked.
            id = activity.Id();
        }
        const auto events = Events();
        // Each case adds two events: the explicit start, and the stop written when the activity
        // leaves its scope.
        ASSERT_EQ(events.size(), seen + 2);
        const json& automatic = events[seen + 1];
        seen = events.size();
        EXPECT_EQ(automatic["name"], "ActivityStoppedAutomatically");
        EXPECT_EQ(automatic["opcode"], 2);
        EXPECT_EQ(automatic["level"], c.level);
        EXPECT_EQ(automatic["keyword"], c.keywordText);
        EXPECT_EQ(automatic["activity_id"], GuidText(id));
        // The automatic stop carries no instance name and no counter, but the fields key is still
        // present as an empty object.
        EXPECT_EQ(automatic["fields"], json::object());
    }
}

TEST_F(TraceFileTest, WritesPlainEventsWithTheIdOfTheActivityTheyOccurIn) {
    RegisterWith();
    Activity watch("registry watch", kLevelVerbose, kKeywordRegistry);
    watch.Start("Studio A");
    // Passing the activity gives the event its id. The null pointer in the next call leaves the id
    // out altogether.
    WriteEvent("Registry change: Password change", "Studio A", &watch);
    WriteEvent("Registry lost", "", nullptr);
    watch.Stop("Studio A");

    const auto events = Events();
    ASSERT_EQ(events.size(), 4U);
    const json& inside = events[1];
    EXPECT_EQ(inside["name"], "Registry change: Password change");
    EXPECT_EQ(inside["opcode"], 0);
    EXPECT_EQ(inside["level"], 5);
    // Plain events have keyword 0, which passes any keyword mask, so only the level can filter
    // them out.
    EXPECT_EQ(inside["keyword"], "0x0");
    EXPECT_EQ(inside["activity_id"], GuidText(watch.Id()));
    EXPECT_FALSE(inside.contains("related_id"));
    EXPECT_EQ(inside["fields"], json::parse(R"({"inst_name":"Studio A"})"));

    const json& outside = events[2];
    EXPECT_EQ(outside["name"], "Registry lost");
    EXPECT_FALSE(outside.contains("activity_id"));
    EXPECT_EQ(outside["fields"], json::parse(R"({"inst_name":""})"));  // a missing name is empty text
}

TEST_F(TraceFileTest, AtLevelFourOnlyTheWdmThreadActivityIsWritten) {
    RegisterWith("4");
    // Runs three audio passes. Their events are level 5, so the number of passes must not affect
    // the count.
    TraceInstanceLife("Studio A", 3);
    const auto events = Events();
    ASSERT_EQ(events.size(), kLifeStartStopEvents);
    EXPECT_EQ(events[0]["name"], "WDM thread");
    EXPECT_EQ(events[0]["opcode"], 1);
    EXPECT_EQ(events[1]["name"], "WDM thread");
    EXPECT_EQ(events[1]["opcode"], 2);
    // No plain event may appear either, because those are written at level 5.
    for (const json& event : events) EXPECT_EQ(event["level"], 4);
}

TEST_F(TraceFileTest, SelectsEventsByLevelAndKeywordMasks) {
    // Names are grouped by the keyword their activities carry, so each row can state its expected
    // set as a union of groups.
    const std::set<std::string> instanceActivities = {"WDM thread", "Creating instance", "Loop", "Opening driver"};
    const std::set<std::string> audioActivities = {"Audio Loop", "Reading audio", "Converting audio in",
                                                   "Processing audio", "Converting audio out", "Writing audio"};
    // These six have keyword 0 and so appear in each row whose level lets them through. They are
    // the 6 in the counts below.
    const std::set<std::string> plainEvents = {"Got registry change", "Registry change: Name change", "Closing driver",
                                               "Closed driver", "Stopping instance", "Stopped instance"};
    const auto joined = [](std::initializer_list<std::set<std::string>> sets) {
        std::set<std::string> all;
        for (const auto& set : sets) all.insert(set.begin(), set.end());
        return all;
    };
    // The decimal mask 70368744177664 is 0x400000000000, the registry keyword, so the watch adds a
    // start and a stop: 2 + 6 = 8 events. In the all-mask row, 0x300000000000 asks for the
    // instance and audio bits together. Each activity carries just one keyword, so only the six
    // plain events remain.
    const struct {
        const char* label;
        const char* level;
        const char* any;
        const char* all;
        std::set<std::string> names;
        std::uint64_t count;
    } cases[] = {
        {"defaults: level 5, every keyword", nullptr, nullptr, nullptr,
         joined({instanceActivities, audioActivities, plainEvents, {"registry watch"}}),
         kLifeEventsBesidesPasses + 2 * kEventsPerPass},
        {"level 0 means every level", "0", nullptr, nullptr,
         joined({instanceActivities, audioActivities, plainEvents, {"registry watch"}}),
         kLifeEventsBesidesPasses + 2 * kEventsPerPass},
        {"any-mask in hex: audio path only, plus plain events", "5", "0x200000000000", nullptr,
         joined({audioActivities, plainEvents}), 2 * kEventsPerPass + 6},
        {"any-mask in decimal: registry watch only", "5", "70368744177664", nullptr,
         joined({plainEvents, {"registry watch"}}), 2 + 6},
        {"all-mask no activity meets", "5", "0x700000000000", "0x300000000000", plainEvents, 6},
        {"level 3: nothing", "3", nullptr, nullptr, {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The sink appends to an existing file, so events of the previous case would otherwise be
        // counted again.
        std::filesystem::remove(File());
        // Clears what the previous case set. A null entry in the table only leaves a variable
        // alone and would not reset it.
        for (const char* name : kSettings) platform::UnsetEnv(name);
        RegisterWith(c.level, c.any, c.all);
        // Two audio passes, which is where the factor 2 in front of kEventsPerPass comes from.
        TraceInstanceLife("Studio A", 2);
        // Ends this registration so that the next case can register with its own settings.
        UnregisterProvider();

        const auto events = Events();
        std::set<std::string> names;
        for (const json& event : events) names.insert(event["name"].get<std::string>());
        // The set of names hides repeats, so the count below is needed to catch lost or doubled
        // events.
        EXPECT_EQ(names, c.names);
        EXPECT_EQ(events.size(), c.count);
    }
}

TEST_F(TraceFileTest, WritesNoFileWhenNoneIsNamedAndNoLinesWhenNothingIsEnabled) {
    ASSERT_TRUE(RegisterProvider());  // VDM_TRACE_FILE unset
    TraceInstanceLife("Studio A", 1);
    UnregisterProvider();
    // Registration succeeds without a file name, but it must not create a file in a default place.
    EXPECT_FALSE(std::filesystem::exists(File()));

    ASSERT_TRUE(platform::SetEnv("VDM_TRACE_FILE", ""));  // empty counts as unset
    ASSERT_TRUE(RegisterProvider());
    TraceInstanceLife("Studio A", 1);
    UnregisterProvider();
    EXPECT_FALSE(std::filesystem::exists(File()));

    // Level 2 is below the level 4 and 5 events of an instance's life. The file is opened at
    // registration and stays empty.
    RegisterWith("2");
    TraceInstanceLife("Studio A", 1);
    EXPECT_TRUE(std::filesystem::exists(File()));
    EXPECT_EQ(std::filesystem::file_size(File()), 0U);
}

TEST_F(TraceFileTest, RefusesRegistrationWithMalformedSettingsOrAnUnwritableFile) {
    // Each value is wrong in one way. 256 is one more than a level can hold, the any-mask with 17
    // hex digits needs 65 bits, and "5 " shows that the whole text has to be a number.
    const struct {
        const char* label;
        const char* setting;
        const char* value;
    } cases[] = {
        {"level not a number", "VDM_TRACE_LEVEL", "verbose"},
        {"level beyond 255", "VDM_TRACE_LEVEL", "256"},
        {"negative level", "VDM_TRACE_LEVEL", "-1"},
        {"trailing text", "VDM_TRACE_LEVEL", "5 "},
        {"any-mask not hex", "VDM_TRACE_KEYWORDS_ANY", "0xZZ"},
        {"any-mask beyond 64 bits", "VDM_TRACE_KEYWORDS_ANY", "0x10000000000000000"},
        {"all-mask prefix only", "VDM_TRACE_KEYWORDS_ALL", "0x"},
        {"file in a missing folder", "VDM_TRACE_FILE", "/nonexistent-vdm-folder/trace.jsonl"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        for (const char* name : kSettings) platform::UnsetEnv(name);
        // Set first, so the other settings are valid and the case's own value is the only cause of
        // refusal. In the last row the next line replaces this path with the bad one.
        ASSERT_TRUE(platform::SetEnv("VDM_TRACE_FILE", File().string()));
        ASSERT_TRUE(platform::SetEnv(c.setting, c.value));
        EXPECT_FALSE(RegisterProvider());
        // A refused registration must leave no handle that later calls could take for a live
        // provider.
        EXPECT_EQ(ProviderHandle(), nullptr);
        // Level 1 with keyword 0 passes any enabled state, so a refusal here means nothing was
        // enabled.
        EXPECT_FALSE(IsEnabled(1, 0));
        // Tracing calls must still run through without a registered provider, and simply write
        // nothing.
        TraceInstanceLife("Studio A", 1);
        // The path itself is usable in all rows but the last, so this also shows that a malformed
        // setting leaves no empty file behind.
        EXPECT_FALSE(std::filesystem::exists(File()));
    }
    // The failures left nothing behind: a good registration works.
    for (const char* name : kSettings) platform::UnsetEnv(name);
    // The upper-case 0X prefix is accepted too. The mask holds only the audio keyword, which the
    // two checks below tell apart from the instance keyword.
    RegisterWith("5", "0X200000000000");
    EXPECT_TRUE(IsEnabled(kLevelVerbose, kKeywordAudio));
    EXPECT_FALSE(IsEnabled(kLevelVerbose, kKeywordInstance));
}

TEST_F(TraceFileTest, AppendsToAnExistingFileAndKeepsUnicodeNames) {
    {
        std::ofstream existing(File());
        // Stands for the output of an earlier run. Its newline matters, as the first new event
        // would otherwise continue this line and break the parsing.
        existing << R"({"name":"earlier run"})" << '\n';
    }
    RegisterWith();
    // Combines quotes and a tab, which JSON must escape, with a two-byte and a four-byte
    // character.
    const std::string name = "Studio \"K\xC3\xB6ln\" \xF0\x9F\x8E\x99\ttwo";
    WriteEvent("Stopping instance", name, nullptr);
    const auto events = Events();
    ASSERT_EQ(events.size(), 2U);
    EXPECT_EQ(events[0]["name"], "earlier run");
    // Parsing undoes the escapes, so the name must come back byte for byte.
    EXPECT_EQ(events[1]["fields"]["inst_name"], name);
}

}  // namespace
}  // namespace vdm::trace::test
