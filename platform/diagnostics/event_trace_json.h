// One trace event as one JSON object on one line, built in the caller's buffer without allocating:
//   {"timestamp":"2025-03-07T09:05:02.041123456Z","provider":"QUORVANE.CL.drv","name":"Audio Loop",
//    "opcode":1,"level":5,"keyword":"0x200000000000","activity_id":"{...}","related_id":"{...}",
//    "thread_id":4242,"fields":{"inst_name":"Studio A","counter":17}}
// An activity id or related id that is absent or all zeros is left out. Platform-free: the POSIX
// trace sink writes these lines, the tests on every target check them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/diagnostics/event_trace.h"

namespace vdm::platform {

struct TraceLineContext {
    std::string_view provider;
    std::int64_t unixNanoseconds = 0;  // the event's time, UTC
    std::uint32_t threadId = 0;
};

// Text is escaped for JSON (ill-formed UTF-8 becomes U+FFFD); a text that does not fit is cut at a
// whole character, leaving room for the rest of the line. Returns the length including the line
// feed, or 0 when even a line with cut texts does not fit (`out` shorter than kMinTraceLineBuffer).
inline constexpr std::size_t kMinTraceLineBuffer = 1024;
std::size_t FormatTraceJsonLine(const TraceEvent& event, const TraceLineContext& context, std::span<char> out) noexcept;

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (upper case) of an id laid out as a Windows GUID.
inline constexpr std::size_t kGuidTextLength = 38;
void FormatGuidText(const TraceActivityId& id, std::span<char, kGuidTextLength> out) noexcept;

}  // namespace vdm::platform
