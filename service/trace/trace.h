// Event tracing of the processing run: the provider "QUORVANE.CL.drv"
// {D6E564AB-CB2E-4630-992A-46B697E2CDDD}, its activities and plain events.
//
// Windows writes self-describing events (TraceLogging-compatible metadata built by hand) with
// EventWriteTransfer; Linux writes JSON lines to the file named by VDM_TRACE_FILE, enabled with
// the level in VDM_TRACE_LEVEL and the keyword masks in VDM_TRACE_KEYWORDS_ANY /
// VDM_TRACE_KEYWORDS_ALL (read at registration). When nothing enabled the provider an event costs
// one atomic load and nothing is formatted.
//
// Threads: everything may be called from any thread; the enable state is kept in atomics. An
// Activity belongs to the thread that starts and stops it; an enclosing one must outlive the
// construction of the activities it encloses. Neither writing nor checking allocates or locks.
//
// A long "inst_name" is cut to fit a fixed buffer (1023 UTF-16 units on Windows, about 3.5 KB of
// JSON text on Linux).
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "service/contracts/engine_api.h"

namespace vdm::trace {

inline constexpr std::uint64_t kKeywordInstance = 0x100000000000;  // instance life activities
inline constexpr std::uint64_t kKeywordAudio = 0x200000000000;     // audio path activities (with a counter)
inline constexpr std::uint64_t kKeywordRegistry = 0x400000000000;  // registry watch activity
inline constexpr std::uint8_t kLevelInformation = 4;
inline constexpr std::uint8_t kLevelVerbose = 5;

// Registers the provider (start of the processing run) and unregisters it (its end). A failed
// registration disables every event; unregistering disables them too. Unregister only once no
// thread writes any more.
bool RegisterProvider();
void UnregisterProvider();

// What the engine gets with SetInstanceTracing: the registration's handle, opaque to it.
const void* ProviderHandle() noexcept;

// Whether an event of `level` and `keyword` would be written now.
bool IsEnabled(std::uint8_t level, std::uint64_t keyword) noexcept;

// What the system's enable callback does with a session's request (level 0: every level). Tests
// call it to stand in for a trace session where none can be started.
void ApplyEnableChange(bool enabled, std::uint8_t level, std::uint64_t matchAnyKeyword,
                       std::uint64_t matchAllKeyword) noexcept;

// Events handed to the system since the process started, and those it refused. Only enabled
// events count, so a disabled provider leaves both unchanged.
struct WriteCounts {
    std::uint64_t written = 0;
    std::uint64_t failed = 0;
};
WriteCounts Counts() noexcept;

// One activity: a start event (opcode 1) and a stop event (opcode 2) of the same name and fields.
// The id is created only when the provider is enabled for the activity's level and keyword at
// construction; otherwise it is all zeros. The related id comes from `enclosing`.
class Activity {
public:
    Activity(const char* name, std::uint8_t level, std::uint64_t keyword, const Activity* enclosing = nullptr) noexcept;
    // Started and not stopped: writes "ActivityStoppedAutomatically" at the activity's level and
    // keyword.
    ~Activity();
    Activity(const Activity&) = delete;
    Activity& operator=(const Activity&) = delete;

    // Fields: "inst_name" (UTF-16 on the wire), and "counter" (signed 64-bit) for the audio path.
    void Start(std::string_view instanceName) noexcept;
    void Start(std::string_view instanceName, std::int64_t counter) noexcept;
    void Stop(std::string_view instanceName) noexcept;
    void Stop(std::string_view instanceName, std::int64_t counter) noexcept;

    const TolvixActivityId& Id() const noexcept { return id_; }
    const TolvixActivityId& RelatedId() const noexcept { return relatedId_; }
    // Started and not yet stopped. A second Start while started, and a Stop while not started, do
    // nothing.
    bool IsStarted() const noexcept { return started_; }

private:
    const char* name_;
    std::uint8_t level_;
    std::uint64_t keyword_;
    TolvixActivityId id_{};
    TolvixActivityId relatedId_{};
    bool started_ = false;
};

// A plain event (opcode 0, level 5, keyword 0, field "inst_name") within `activity` (its id is
// the event's activity id; null: none).
void WriteEvent(const char* name, std::string_view instanceName, const Activity* activity) noexcept;

}  // namespace vdm::trace
