/*
 * Implements the endpoint classes as thin owners of COM interfaces. Enumerate creates the device
 * enumerator and takes a collection from it, Item takes a device from the collection, and the
 * device opens the property store that SetString writes to. Each stage receives its interface into
 * a fresh State, which is wrapped in the public class once the call has succeeded. The thread's
 * ComApartment has to outlive all of these objects, because COM interfaces must be released before
 * the apartment is left.
 */
#include "platform/devices/audio_endpoints.h"

#include <windows.h>

#include <objbase.h>

#include <mmdeviceapi.h>
#include <propsys.h>
#include <propvarutil.h>

#include "platform/win/com_ptr.h"
#include "platform/win/guid.h"
#include "platform/core/text.h"

namespace vdm::platform {
namespace {

// CLSID_MMDeviceEnumerator, defined here rather than taken from an import library.
constexpr GUID kDeviceEnumeratorClass{0xBCDE0395, 0xE52F, 0x467C, {0x8E, 0x3D, 0xC4, 0x57, 0x92, 0x91, 0x69, 0x2E}};

// Converts the portable key to the system's layout, so that the shared header needs no Windows
// types.
PROPERTYKEY ToPropertyKey(const EndpointPropertyKey& key) {
    PROPERTYKEY out{};
    out.fmtid = ToWindowsGuid(key.formatId);
    out.pid = key.propertyId;
    return out;
}

}  // namespace

// Takes over the duty to leave the apartment. Clearing the other flag keeps one CoInitializeEx
// from being answered by two CoUninitialize calls.
ComApartment::ComApartment(ComApartment&& other) noexcept : entered_(other.entered_) { other.entered_ = false; }
ComApartment& ComApartment::operator=(ComApartment&& other) noexcept {
    // Without this test a self-move would leave the apartment while the object is still in use.
    if (this != &other) {
        // The entry held so far is given back first, otherwise its count on the thread would never
        // be balanced.
        if (entered_) CoUninitialize();
        entered_ = other.entered_;
        other.entered_ = false;
    }
    return *this;
}
ComApartment::~ComApartment() {
    if (entered_) CoUninitialize();
}

std::expected<ComApartment, HResult> ComApartment::Enter() {
    // S_FALSE (the thread is in this apartment already) counts too and is balanced the same way.
    const HRESULT result = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    // FAILED is true for negative codes alone, so S_FALSE, which is 1, passes as success.
    if (FAILED(result)) return std::unexpected(static_cast<HResult>(result));
    ComApartment apartment;
    apartment.entered_ = true;
    // The local is moved into the result, which clears its flag; its destructor then leaves the
    // apartment untouched.
    return apartment;
}

struct EndpointPropertyStore::State {
    ComPtr<IPropertyStore> store;
};

struct AudioEndpoint::State {
    ComPtr<IMMDevice> device;
};

// Members are destroyed in reverse order, so the collection goes before the enumerator it came
// from.
struct ActiveAudioEndpoints::State {
    ComPtr<IMMDeviceEnumerator> enumerator;
    ComPtr<IMMDeviceCollection> endpoints;
};

EndpointPropertyStore::EndpointPropertyStore(std::unique_ptr<State> state) : state_(std::move(state)) {}
EndpointPropertyStore::EndpointPropertyStore(EndpointPropertyStore&&) noexcept = default;
EndpointPropertyStore& EndpointPropertyStore::operator=(EndpointPropertyStore&&) noexcept = default;
EndpointPropertyStore::~EndpointPropertyStore() = default;

// Unlike the Linux version it does not filter keys: the store itself decides which properties it
// accepts.
std::expected<void, PropertyWriteFailure> EndpointPropertyStore::SetString(const EndpointPropertyKey& key,
                                                                          std::string_view text) {
    PROPVARIANT value;
    PropVariantInit(&value);
    const std::wstring wide = ToUtf16(text);
    // The value gets its own copy of the string, allocated by COM. It is read up to the first
    // null, so text after an embedded null is not written. On failure there is nothing to clear.
    if (const HRESULT built = InitPropVariantFromString(wide.c_str(), &value); FAILED(built)) {
        return std::unexpected(PropertyWriteFailure{PropertyWriteFailure::Step::buildValue, static_cast<HResult>(built)});
    }
    const PROPERTYKEY property = ToPropertyKey(key);
    const HRESULT set = state_->store->SetValue(property, value);
    // Clearing frees the copied string. It comes before the result is tested so that a refused
    // write releases it too.
    PropVariantClear(&value);
    if (FAILED(set)) {
        return std::unexpected(PropertyWriteFailure{PropertyWriteFailure::Step::setValue, static_cast<HResult>(set)});
    }
    return {};
}

AudioEndpoint::AudioEndpoint(std::unique_ptr<State> state) : state_(std::move(state)) {}
AudioEndpoint::AudioEndpoint(AudioEndpoint&&) noexcept = default;
AudioEndpoint& AudioEndpoint::operator=(AudioEndpoint&&) noexcept = default;
AudioEndpoint::~AudioEndpoint() = default;

std::expected<EndpointPropertyStore, HResult> AudioEndpoint::OpenPropertyStoreForWriting() const {
    auto store = std::make_unique<EndpointPropertyStore::State>();
    // Access is requested for writing here, so a caller lacking the rights can learn it at this
    // call, before any SetString.
    if (const HRESULT result = state_->device->OpenPropertyStore(STGM_WRITE, store->store.Receive()); FAILED(result)) {
        return std::unexpected(static_cast<HResult>(result));
    }
    return EndpointPropertyStore(std::move(store));
}

// Asks the device each time; the id is not cached.
std::expected<std::string, HResult> AudioEndpoint::Id() const {
    LPWSTR id = nullptr;
    if (const HRESULT result = state_->device->GetId(&id); FAILED(result)) {
        return std::unexpected(static_cast<HResult>(result));
    }
    // The system allocated the id and the caller must free it, so it is converted into an owned
    // string before CoTaskMemFree.
    std::string text = ToUtf8(id);
    CoTaskMemFree(id);
    return text;
}

ActiveAudioEndpoints::ActiveAudioEndpoints(std::unique_ptr<State> state) : state_(std::move(state)) {}
ActiveAudioEndpoints::ActiveAudioEndpoints(ActiveAudioEndpoints&&) noexcept = default;
ActiveAudioEndpoints& ActiveAudioEndpoints::operator=(ActiveAudioEndpoints&&) noexcept = default;
ActiveAudioEndpoints::~ActiveAudioEndpoints() = default;

// Any failure returns early and the partly filled state releases what it had received.
std::expected<ActiveAudioEndpoints, HResult> ActiveAudioEndpoints::Enumerate() {
    auto state = std::make_unique<State>();
    HRESULT result = CoCreateInstance(kDeviceEnumeratorClass, nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator),
                                      reinterpret_cast<void**>(state->enumerator.Receive()));
    if (FAILED(result)) return std::unexpected(static_cast<HResult>(result));
    // eAll covers both render and capture endpoints in one collection.
    result = state->enumerator->EnumAudioEndpoints(eAll, DEVICE_STATE_ACTIVE, state->endpoints.Receive());
    if (FAILED(result)) return std::unexpected(static_cast<HResult>(result));
    return ActiveAudioEndpoints(std::move(state));
}

std::expected<std::uint32_t, HResult> ActiveAudioEndpoints::Count() const {
    UINT count = 0;
    if (const HRESULT result = state_->endpoints->GetCount(&count); FAILED(result)) {
        return std::unexpected(static_cast<HResult>(result));
    }
    return static_cast<std::uint32_t>(count);
}

// The index is not checked here: the collection refuses one beyond its count with E_INVALIDARG,
// the same code as kHResultInvalidArgument on Linux.
std::expected<AudioEndpoint, HResult> ActiveAudioEndpoints::Item(std::uint32_t index) const {
    auto endpoint = std::make_unique<AudioEndpoint::State>();
    if (const HRESULT result = state_->endpoints->Item(index, endpoint->device.Receive()); FAILED(result)) {
        return std::unexpected(static_cast<HResult>(result));
    }
    return AudioEndpoint(std::move(endpoint));
}

}  // namespace vdm::platform
