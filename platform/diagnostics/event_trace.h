// The system's event tracing for one provider per process: Event Tracing for Windows with
// self-describing (TraceLogging-compatible) events, or on POSIX a JSON-lines file.
//
// POSIX settings, read at registration:
//   VDM_TRACE_FILE          the file the events are appended to; unset or empty: the provider is
//                           registered but never enabled
//   VDM_TRACE_LEVEL         the enabled level, 0 meaning every level (default 5)
//   VDM_TRACE_KEYWORDS_ANY  the any-keyword mask, hex ("0x...") or decimal (default: all bits)
//   VDM_TRACE_KEYWORDS_ALL  the all-keyword mask (default 0)
//
// The enable state is the caller's: the system reports it through the callback (on Windows from a
// system thread, whenever a trace session changes it; on POSIX once, during registration).
// Writing never allocates and never locks, so the real-time audio threads may write.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include "platform/core/guid.h"

namespace vdm::platform {

// 16 bytes laid out as a Windows GUID.
using TraceActivityId = std::array<std::uint8_t, 16>;

struct TraceEnableChange {
    bool enabled = false;
    std::uint8_t level = 0;  // 0: every level
    std::uint64_t matchAnyKeyword = 0;
    std::uint64_t matchAllKeyword = 0;
};
using TraceEnableCallback = void (*)(const TraceEnableChange& change, void* context) noexcept;

enum class TraceFieldType : std::uint8_t {
    text,   // UTF-8 here; a null-terminated UTF-16 string on the wire
    int64,  // signed 64-bit
};

struct TraceField {
    const char* name;
    TraceFieldType type;
    std::string_view text;     // for text
    std::int64_t number = 0;   // for int64
};

struct TraceEvent {
    std::string_view name;
    std::uint8_t level = 0;
    std::uint8_t opcode = 0;  // 0 info, 1 start, 2 stop
    std::uint64_t keyword = 0;
    const TraceActivityId* activityId = nullptr;  // null: none
    const TraceActivityId* relatedId = nullptr;   // null: none
    std::span<const TraceField> fields;
};

// Registers the provider with its id and name and reports enable changes to `onEnable`. Fails with
// the system's error code (POSIX: errno, EINVAL for a malformed setting), and with EBUSY /
// ERROR_ALREADY_EXISTS while a registration is in place.
std::expected<void, std::uint32_t> RegisterTraceProvider(const Guid& providerId, std::string_view providerName,
                                                         TraceEnableCallback onEnable, void* context);
// Ends the registration; writes after it fail. Call it when no thread writes any more.
void UnregisterTraceProvider() noexcept;

// The registration, as an address that stays valid for the whole process; null when not
// registered (Windows: it points at the registration's REGHANDLE). What the engine gets to write
// into the same provider.
const void* TraceProviderHandle() noexcept;

// A new activity id, unique in the process and hardly ever repeated across processes: the system's
// (Windows) or one of the process's own (POSIX, and Windows where the system makes none).
TraceActivityId CreateTraceActivityId() noexcept;

// Writes one event; 0 or the system's error code (not registered: EBADF / ERROR_INVALID_HANDLE).
std::uint32_t WriteTraceEvent(const TraceEvent& event) noexcept;

}  // namespace vdm::platform
