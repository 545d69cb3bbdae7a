/*
 * Writes trace events for one provider and counts which writes succeeded. The enable callback
 * feeds a shared state that the writers ask first, so while the provider is disabled no event is
 * built. An activity may take an id when constructed and puts it on its start and stop events; its
 * destructor writes a stop of its own when a started activity was not stopped. Register the
 * provider before events are expected, since the system reports enable changes through that
 * registration.
 */
#include "service/trace/trace.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <span>

#include "platform/diagnostics/event_trace.h"
#include "platform/core/guid.h"
#include "service/trace/enable_state.h"

namespace vdm::trace {

namespace {

constexpr platform::Guid kProviderId{0xD6E564AB, 0xCB2E, 0x4630, {0x99, 0x2A, 0x46, 0xB6, 0x97, 0xE2, 0xCD, 0xDD}};
constexpr std::string_view kProviderName = "QUORVANE.CL.drv";
constexpr char kActivityStoppedAutomatically[] = "ActivityStoppedAutomatically";
constexpr char kInstanceNameField[] = "inst_name";
constexpr char kCounterField[] = "counter";

constexpr std::uint8_t kOpcodeInfo = 0;
constexpr std::uint8_t kOpcodeStart = 1;
constexpr std::uint8_t kOpcodeStop = 2;
constexpr std::uint8_t kPlainEventLevel = kLevelVerbose;
constexpr std::uint64_t kPlainEventKeyword = 0;

// Shared by all writers without a lock; changed by the system's callback, ApplyEnableChange and
// UnregisterProvider.
EnableState enableState;
std::atomic<std::uint64_t> eventsWritten{0};
std::atomic<std::uint64_t> eventsFailed{0};

void OnEnableChange(const platform::TraceEnableChange& change, void* /*context*/) noexcept {
    enableState.Apply(change.enabled, change.level, change.matchAnyKeyword, change.matchAllKeyword);
}

bool IsZero(const TolvixActivityId& id) noexcept {
    return std::all_of(std::begin(id.bytes), std::end(id.bytes), [](std::uint8_t byte) { return byte == 0; });
}

platform::TraceActivityId ToTraceId(const TolvixActivityId& id) noexcept {
    platform::TraceActivityId result;
    // Copies as many bytes as the trace id holds, so the source id must be at least that long.
    std::memcpy(result.data(), id.bytes, result.size());
    return result;
}

// Writes one event that the caller found enabled. `activity` null: no activity id; `related` is
// sent only when it is not all zeros.
void Write(const char* name, std::uint8_t level, std::uint8_t opcode, std::uint64_t keyword,
           const TolvixActivityId* activity, const TolvixActivityId* related,
           std::span<const platform::TraceField> fields) noexcept {
    // The event holds pointers to these two locals, so they must stay in scope until
    // WriteTraceEvent has returned.
    platform::TraceActivityId activityId{};
    platform::TraceActivityId relatedId{};
    platform::TraceEvent event;
    event.name = name;
    event.level = level;
    event.opcode = opcode;
    event.keyword = keyword;
    if (activity != nullptr) {
        activityId = ToTraceId(*activity);
        event.activityId = &activityId;
    }
    if (related != nullptr && !IsZero(*related)) {
        relatedId = ToTraceId(*related);
        event.relatedId = &relatedId;
    }
    event.fields = fields;
    // Status 0 means written; anything else only raises the failure count, as callers get no
    // result.
    const std::uint32_t status = platform::WriteTraceEvent(event);
    (status == 0 ? eventsWritten : eventsFailed).fetch_add(1, std::memory_order_relaxed);
}

// A text field uses the third member and a number field the fourth; the other one is left empty or
// zero.
platform::TraceField InstanceName(std::string_view instanceName) noexcept {
    return {kInstanceNameField, platform::TraceFieldType::text, instanceName, 0};
}

platform::TraceField Counter(std::int64_t counter) noexcept {
    return {kCounterField, platform::TraceFieldType::int64, {}, counter};
}

}  // namespace

// When this returns false, events stay off unless ApplyEnableChange turns them on.
bool RegisterProvider() {
    return platform::RegisterTraceProvider(kProviderId, kProviderName, OnEnableChange, nullptr).has_value();
}

void UnregisterProvider() {
    // Switched off first, so checks made from here on fail before the provider goes away.
    enableState.Apply(false, 0, 0, 0);
    platform::UnregisterTraceProvider();
}

const void* ProviderHandle() noexcept { return platform::TraceProviderHandle(); }

bool IsEnabled(std::uint8_t level, std::uint64_t keyword) noexcept { return enableState.IsEnabled(level, keyword); }

void ApplyEnableChange(bool enabled, std::uint8_t level, std::uint64_t matchAnyKeyword,
                       std::uint64_t matchAllKeyword) noexcept {
    enableState.Apply(enabled, level, matchAnyKeyword, matchAllKeyword);
}

WriteCounts Counts() noexcept {
    // The totals are loaded one after the other, so a pair read while other threads write may not
    // belong to one instant.
    return {eventsWritten.load(std::memory_order_relaxed), eventsFailed.load(std::memory_order_relaxed)};
}

// Keeps the name pointer without copying the characters, so the name must outlive the activity.
Activity::Activity(const char* name, std::uint8_t level, std::uint64_t keyword, const Activity* enclosing) noexcept
    : name_(name), level_(level), keyword_(keyword) {
    // The id is made only when the event is enabled at this moment; an activity built while
    // disabled keeps its default id even if tracing comes on before Start.
    if (enableState.IsEnabled(level, keyword)) {
        const platform::TraceActivityId created = platform::CreateTraceActivityId();
        std::memcpy(id_.bytes, created.data(), created.size());
    }
    // The enclosing id is copied, so the enclosing activity need not outlive this one.
    if (enclosing != nullptr) relatedId_ = enclosing->id_;
}

Activity::~Activity() {
    // Covers a scope left without Stop, such as by an early return. The event carries the
    // activity's id but no fields, so no instance name.
    if (!started_ || !enableState.IsEnabled(level_, keyword_)) return;
    Write(kActivityStoppedAutomatically, level_, kOpcodeStop, keyword_, &id_, nullptr, {});
}

void Activity::Start(std::string_view instanceName) noexcept {
    if (started_) return;
    // Set before the enable check, so the activity counts as started even while disabled: if
    // tracing comes on between Start and Stop, the stop event is still written.
    started_ = true;
    if (!enableState.IsEnabled(level_, keyword_)) return;
    const platform::TraceField fields[] = {InstanceName(instanceName)};
    Write(name_, level_, kOpcodeStart, keyword_, &id_, &relatedId_, fields);
}

void Activity::Start(std::string_view instanceName, std::int64_t counter) noexcept {
    // A further Start of either form is ignored until a Stop; either Stop form ends either Start
    // form.
    if (started_) return;
    started_ = true;
    if (!enableState.IsEnabled(level_, keyword_)) return;
    const platform::TraceField fields[] = {InstanceName(instanceName), Counter(counter)};
    Write(name_, level_, kOpcodeStart, keyword_, &id_, &relatedId_, fields);
}

void Activity::Stop(std::string_view instanceName) noexcept {
    if (!started_) return;
    // Cleared before the enable check, so the destructor adds no second stop even when this one is
    // not written. The activity can then be started again under the same id.
    started_ = false;
    if (!enableState.IsEnabled(level_, keyword_)) return;
    const platform::TraceField fields[] = {InstanceName(instanceName)};
    Write(name_, level_, kOpcodeStop, keyword_, &id_, nullptr, fields);
}

void Activity::Stop(std::string_view instanceName, std::int64_t counter) noexcept {
    if (!started_) return;
    started_ = false;
    if (!enableState.IsEnabled(level_, keyword_)) return;
    const platform::TraceField fields[] = {InstanceName(instanceName), Counter(counter)};
    Write(name_, level_, kOpcodeStop, keyword_, &id_, nullptr, fields);
}

void WriteEvent(const char* name, std::string_view instanceName, const Activity* activity) noexcept {
    // Keyword 0 passes every mask, so only the level decides: a provider enabled below
    // kPlainEventLevel gets none of these events.
    if (!enableState.IsEnabled(kPlainEventLevel, kPlainEventKeyword)) return;
    const platform::TraceField fields[] = {InstanceName(instanceName)};
    Write(name, kPlainEventLevel, kOpcodeInfo, kPlainEventKeyword, activity != nullptr ? &activity->Id() : nullptr,
          nullptr, fields);
}

}  // namespace vdm::trace
