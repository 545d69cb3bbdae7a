#include "platform/diagnostics/event_log.h"

#include <gtest/gtest.h>

#include <string>

namespace vdm::platform {
namespace {

// Nothing observable comes back from the system log here (no log daemon on Linux, no reader under
// wine): the source must open, and reports of every kind must go through without harm, the text
// included whatever it holds.
TEST(EventSourceTest, OpenSourceTakesReportsOfEveryType) {
    EventSource source("vdm-platform-test");
    ASSERT_TRUE(source.IsOpen());
    const struct {
        EventType type;
        std::uint16_t category;
        std::string message;
    } reports[] = {
        {EventType::information, 0, "started"},
        {EventType::warning, 1, "percent signs %s %n %d are text, not a format"},
        {EventType::error, 65535, "caf\xC3\xA9 \xE2\x9C\x93 failed"},
        {EventType::information, 2, ""},
        {EventType::warning, 3, std::string(40000, 'x')},
    };
    for (const auto& report : reports) source.Report(report.type, report.category, report.message);
    EXPECT_TRUE(source.IsOpen());
}

TEST(EventSourceTest, SourcesOpenOneAfterTheOther) {
    for (const char* name : {"vdm-first", "vdm-second"}) {
        EventSource source(name);
        EXPECT_TRUE(source.IsOpen()) << name;
        source.Report(EventType::information, 0, name);
    }
}

}  // namespace
}  // namespace vdm::platform
