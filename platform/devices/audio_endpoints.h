// The system's audio endpoints and their property stores, as far as naming a device needs them:
// the COM apartment of the calling thread, the active endpoints of both directions, an endpoint's
// id and a string property written through its property store. Failures are the HRESULTs of the
// calls (negative 32-bit codes), so the callers' algorithms and log lines are written once.
//
// Windows uses COM and the multimedia device API (MMDeviceEnumerator, IMMDevice, IPropertyStore).
// Linux reads the endpoint records the reference driver publishes in the registry store under
// HKLM\SYSTEM\CurrentControlSet\Enum\SWD\MMDEVAPI\<endpoint id>: an endpoint is active when its
// "State" is 1, its id is the record's key name, and its description property
// (PKEY_Device_DeviceDesc) is the record's "DeviceDesc" value (REG_SZ with its null). There is no
// COM on Linux: entering the apartment always succeeds.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "platform/core/guid.h"
#include "platform/core/system_error.h"

namespace vdm::platform {

using HResult = std::int32_t;

inline constexpr HResult kHResultAccessDenied = static_cast<HResult>(0x80070005);
inline constexpr HResult kHResultNotImplemented = static_cast<HResult>(0x80004001);
inline constexpr HResult kHResultInvalidArgument = static_cast<HResult>(0x80070057);
inline constexpr HResult kHResultInvalidPointer = static_cast<HResult>(0x80004003);
// HRESULT_FROM_WIN32: a system status as an HRESULT.
constexpr HResult HResultFromSystemError(SystemError error) {
    const std::int32_t code = error.code();
    return code <= 0 ? code : static_cast<HResult>((static_cast<std::uint32_t>(code) & 0xFFFF) | 0x80070000u);
}

// CoInitializeEx(single-threaded apartment) on the calling thread, balanced by CoUninitialize when
// the object goes. Stays on the thread that entered it.
class ComApartment {
public:
    // The HRESULT when the thread can not enter (e.g. it is in a multithreaded apartment already).
    static std::expected<ComApartment, HResult> Enter();

    ComApartment(ComApartment&& other) noexcept;
    ComApartment& operator=(ComApartment&& other) noexcept;
    ~ComApartment();

private:
    ComApartment() = default;
    bool entered_ = false;
};

// A property key: format id and property id (PROPERTYKEY).
struct EndpointPropertyKey {
    Guid formatId;
    std::uint32_t propertyId = 0;
};

// Why a string property could not be written.
struct PropertyWriteFailure {
    enum class Step {
        buildValue,  // InitPropVariantFromString: the value could not be made
        setValue,    // IPropertyStore::SetValue refused it
    };
    Step step;
    HResult code;
};

// An endpoint's property store (IPropertyStore), open for writing.
class EndpointPropertyStore {
public:
    EndpointPropertyStore(EndpointPropertyStore&&) noexcept;
    EndpointPropertyStore& operator=(EndpointPropertyStore&&) noexcept;
    ~EndpointPropertyStore();

    // Writes `text` as a wide-string value (VT_LPWSTR) and clears the value again; the store takes
    // it at once (no separate commit). Linux: only the description property exists
    // (kHResultNotImplemented for others).
    std::expected<void, PropertyWriteFailure> SetString(const EndpointPropertyKey& key, std::string_view text);

    struct State;

private:
    friend class AudioEndpoint;
    explicit EndpointPropertyStore(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// One endpoint (IMMDevice).
class AudioEndpoint {
public:
    AudioEndpoint(AudioEndpoint&&) noexcept;
    AudioEndpoint& operator=(AudioEndpoint&&) noexcept;
    ~AudioEndpoint();

    // OpenPropertyStore(STGM_WRITE). Linux: kHResultAccessDenied for a caller who may not write
    // the record, the registry's status as an HRESULT when the record is gone.
    std::expected<EndpointPropertyStore, HResult> OpenPropertyStoreForWriting() const;
    // GetId: the endpoint id string.
    std::expected<std::string, HResult> Id() const;

    struct State;

private:
    friend class ActiveAudioEndpoints;
    explicit AudioEndpoint(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// The active endpoints of both directions (IMMDeviceCollection), taken once from a multimedia
// device enumerator made for it.
class ActiveAudioEndpoints {
public:
    // CoCreateInstance(CLSID_MMDeviceEnumerator, CLSCTX_ALL) then EnumAudioEndpoints(eAll,
    // DEVICE_STATE_ACTIVE). Needs an entered ComApartment on Windows.
    static std::expected<ActiveAudioEndpoints, HResult> Enumerate();

    ActiveAudioEndpoints(ActiveAudioEndpoints&&) noexcept;
    ActiveAudioEndpoints& operator=(ActiveAudioEndpoints&&) noexcept;
    ~ActiveAudioEndpoints();

    // GetCount.
    std::expected<std::uint32_t, HResult> Count() const;
    // Item(index). Linux: an endpoint whose record went since the enumeration fails.
    std::expected<AudioEndpoint, HResult> Item(std::uint32_t index) const;

    struct State;

private:
    explicit ActiveAudioEndpoints(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace vdm::platform
