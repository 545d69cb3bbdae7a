/*
 * Checks the mapping from severity to event type on its own, without writing to an event log.
 */
#include "service/log/event_log_appender.h"

#include <gtest/gtest.h>

namespace vdm::log {
namespace {

using platform::EventType;

TEST(EventLogAppenderTest, EventTypeForEverySeverity) {
    // Only 1 and 2 are errors and only 3 is a warning. Everything else is information, including 0
    // and the values just outside the scale, -1 and 11.
    const struct {
        int severity;
        EventType type;
    } cases[] = {
        {-1, EventType::information}, {0, EventType::information}, {1, EventType::error},
        {2, EventType::error},        {3, EventType::warning},     {4, EventType::information},
        {5, EventType::information},  {6, EventType::information}, {7, EventType::information},
        {8, EventType::information},  {9, EventType::information}, {10, EventType::information},
        {11, EventType::information},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.severity);
        EXPECT_EQ(EventTypeFor(c.severity), c.type);
    }
}

}  // namespace
}  // namespace vdm::log
