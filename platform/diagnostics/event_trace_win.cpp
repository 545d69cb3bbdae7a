// Event Tracing for Windows with self-describing events: every event carries the provider traits
// and its own metadata (name, field names and in-types) in typed data descriptors, so a consumer
// decodes it without a manifest. Channel 11 marks events of this kind.
#include "platform/diagnostics/event_trace.h"

#include <windows.h>

#include <evntprov.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "platform/diagnostics/event_trace_activity_ids.h"
#include "platform/diagnostics/event_trace_encoding.h"

namespace vdm::platform {

namespace {

// What the cross compiler's headers do not name yet (documented values): the information class
// EventProviderSetTraits, which their EVENT_INFO_CLASS lacks, so EventSetInformation is called
// through its documented prototype with the class as a plain number; and the Type byte of
// EVENT_DATA_DESCRIPTOR, which shares its place with the low byte of the older Reserved field.
using EventSetInformationFunction = ULONG(WINAPI*)(REGHANDLE handle, ULONG informationClass, PVOID information,
                                                   ULONG length);
constexpr ULONG kEventProviderSetTraits = 2;
constexpr ULONG kDescriptorTypeEventMetadata = 1;
constexpr ULONG kDescriptorTypeProviderTraits = 2;
constexpr ULONG kControlDisable = 0;  // EVENT_CONTROL_CODE_DISABLE_PROVIDER
constexpr ULONG kControlEnable = 1;   // EVENT_CONTROL_CODE_ENABLE_PROVIDER
constexpr UCHAR kSelfDescribingChannel = 11;

constexpr std::size_t kMaxFields = 8;
constexpr std::size_t kMetadataBuffer = 512;
constexpr std::size_t kTextBuffer = 2048;      // UTF-16 units shared by an event's text fields
constexpr std::size_t kMaxTextField = 1024;    // one field's share, its null included

// The handle first: the address handed out as the provider's handle points at the REGHANDLE.
struct Registration {
    std::atomic<REGHANDLE> handle{0};
    std::atomic<bool> registered{false};
    TraceEnableCallback onEnable = nullptr;
    void* context = nullptr;
    std::uint8_t traits[256] = {};
    std::size_t traitsSize = 0;
    ActivityIdSource fallbackIds;  // where the system creates no activity id (wine)
};

Registration registration;
static_assert(sizeof(std::atomic<REGHANDLE>) == sizeof(REGHANDLE) && std::atomic<REGHANDLE>::is_always_lock_free);

void NTAPI OnEnableCallback(LPCGUID /*sourceId*/, ULONG controlCode, UCHAR level, ULONGLONG matchAny,
                            ULONGLONG matchAll, PEVENT_FILTER_DESCRIPTOR /*filter*/, PVOID context) {
    const auto* self = static_cast<const Registration*>(context);
    if (controlCode == kControlEnable) {
        self->onEnable(TraceEnableChange{true, level, matchAny, matchAll}, self->context);
    } else if (controlCode == kControlDisable) {
        self->onEnable(TraceEnableChange{false, 0, 0, 0}, self->context);
    }
    // Capture-state requests change nothing: there is no state to report.
}

EventSetInformationFunction ResolveEventSetInformation() {
    const HMODULE advapi = GetModuleHandleW(L"advapi32.dll");
    if (advapi == nullptr) return nullptr;
    // Through void(*)(): the one function pointer type that converts to any other without a warning.
    return reinterpret_cast<EventSetInformationFunction>(
        reinterpret_cast<void (*)()>(GetProcAddress(advapi, "EventSetInformation")));
}

GUID ToSystemGuid(const Guid& guid) {
    GUID result{};
    result.Data1 = guid.data1;
    result.Data2 = guid.data2;
    result.Data3 = guid.data3;
    std::memcpy(result.Data4, guid.data4.data(), sizeof result.Data4);
    return result;
}

GUID ToSystemGuid(const TraceActivityId& id) {
    GUID result{};
    static_assert(sizeof(GUID) == sizeof(TraceActivityId));
    std::memcpy(&result, id.data(), sizeof result);
    return result;
}

EVENT_DATA_DESCRIPTOR Descriptor(const void* data, std::size_t size, ULONG type) {
    EVENT_DATA_DESCRIPTOR descriptor{};
    descriptor.Ptr = reinterpret_cast<ULONGLONG>(data);
    descriptor.Size = static_cast<ULONG>(size);
    descriptor.Reserved = type;  // Type in the low byte, the rest zero
    return descriptor;
}

}  // namespace

std::expected<void, std::uint32_t> RegisterTraceProvider(const Guid& providerId, std::string_view providerName,
                                                         TraceEnableCallback onEnable, void* context) {
    if (registration.registered.exchange(true)) return std::unexpected(std::uint32_t{ERROR_ALREADY_EXISTS});
    registration.traitsSize = BuildProviderTraits(providerName, registration.traits);
    if (registration.traitsSize == 0) {
        registration.registered.store(false);
        return std::unexpected(std::uint32_t{ERROR_INVALID_PARAMETER});
    }
    registration.onEnable = onEnable;
    registration.context = context;
    registration.fallbackIds.Reseed();  // without random bytes the serial alone keeps ids apart
    // The system may call the enable callback before EventRegister returns.
    const GUID id = ToSystemGuid(providerId);
    REGHANDLE handle = 0;
    const ULONG status = EventRegister(&id, OnEnableCallback, &registration, &handle);
    if (status != ERROR_SUCCESS) {
        registration.registered.store(false);
        return std::unexpected(std::uint32_t{status});
    }
    registration.handle.store(handle, std::memory_order_release);
    // Names the provider in traces and makes the system honour the descriptor types. Systems
    // without it read the traits from each event's first descriptor instead.
    if (const auto setInformation = ResolveEventSetInformation()) {
        setInformation(handle, kEventProviderSetTraits, registration.traits,
                       static_cast<ULONG>(registration.traitsSize));
    }
    return {};
}

void UnregisterTraceProvider() noexcept {
    if (!registration.registered.load()) return;
    const REGHANDLE handle = registration.handle.exchange(0);
    if (handle != 0) EventUnregister(handle);
    registration.registered.store(false);
}

const void* TraceProviderHandle() noexcept { return registration.registered.load() ? &registration : nullptr; }

TraceActivityId CreateTraceActivityId() noexcept {
    GUID created{};
    TraceActivityId id{};
    if (EventActivityIdControl(EVENT_ACTIVITY_CTRL_CREATE_ID, &created) == ERROR_SUCCESS) {
        std::memcpy(id.data(), &created, sizeof created);
    }
    if (std::all_of(id.begin(), id.end(), [](std::uint8_t byte) { return byte == 0; })) {
        id = registration.fallbackIds.Next();
    }
    return id;
}

std::uint32_t WriteTraceEvent(const TraceEvent& event) noexcept {
    const REGHANDLE handle = registration.handle.load(std::memory_order_acquire);
    if (handle == 0) return ERROR_INVALID_HANDLE;
    if (event.fields.size() > kMaxFields) return ERROR_INVALID_PARAMETER;

    std::uint8_t metadata[kMetadataBuffer];
    const std::size_t metadataSize = BuildEventMetadata(event.name, event.fields, metadata);
    if (metadataSize == 0) return ERROR_INSUFFICIENT_BUFFER;

    EVENT_DATA_DESCRIPTOR data[2 + kMaxFields];
    ULONG count = 0;
    data[count++] = Descriptor(registration.traits, registration.traitsSize, kDescriptorTypeProviderTraits);
    data[count++] = Descriptor(metadata, metadataSize, kDescriptorTypeEventMetadata);
    char16_t text[kTextBuffer];
    std::size_t textUsed = 0;
    for (const TraceField& field : event.fields) {
        switch (field.type) {
            case TraceFieldType::int64:
                data[count++] = Descriptor(&field.number, sizeof field.number, 0);
                break;
            case TraceFieldType::text: {
                const std::size_t share = std::min(kMaxTextField, kTextBuffer - textUsed);
                if (share == 0) return ERROR_INSUFFICIENT_BUFFER;
                char16_t* start = text + textUsed;
                const std::size_t units = EncodeUtf16z(field.text, std::span<char16_t>(start, share)) + 1;
                data[count++] = Descriptor(start, units * sizeof(char16_t), 0);
                textUsed += units;
                break;
            }
        }
    }

    EVENT_DESCRIPTOR descriptor{};
    descriptor.Id = 0;
    descriptor.Version = 0;
    descriptor.Channel = kSelfDescribingChannel;
    descriptor.Level = event.level;
    descriptor.Opcode = event.opcode;
    descriptor.Task = 0;
    descriptor.Keyword = event.keyword;

    GUID activity{};
    GUID related{};
    if (event.activityId != nullptr) activity = ToSystemGuid(*event.activityId);
    if (event.relatedId != nullptr) related = ToSystemGuid(*event.relatedId);
    return EventWriteTransfer(handle, &descriptor, event.activityId != nullptr ? &activity : nullptr,
                              event.relatedId != nullptr ? &related : nullptr, count, data);
}

}  // namespace vdm::platform
