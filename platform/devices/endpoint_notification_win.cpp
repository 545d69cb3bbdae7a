/*
 * Keeps one do-nothing notification client alive and registers it with the system's device
 * enumerator. The holder's State owns both objects: the client from construction on, the
 * enumerator from CreateEnumerator until it is released or replaced. Registering and unregistering
 * go through whichever enumerator is held at that moment, so the order is create, register,
 * unregister, release. Failing HRESULTs are handed back unchanged as the error value.
 */
#include "platform/devices/endpoint_notification.h"

#include <windows.h>

#include <objbase.h>

#include <mmdeviceapi.h>

#include <atomic>

#include "platform/win/com_ptr.h"

namespace vdm::platform {
namespace {

// CLSID_MMDeviceEnumerator, defined here rather than taken from an import library.
constexpr GUID kEnumeratorClass{0xBCDE0395, 0xE52F, 0x467C, {0x8E, 0x3D, 0xC4, 0x57, 0x92, 0x91, 0x69, 0x2E}};

// The client object: it only has to exist and be registered, so every notification is accepted
// and ignored. COM interfaces have no virtual destructor by design: the object only ever deletes
// itself, as its own final type, in Release.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class NotificationClient final : public IMMNotificationClient {
public:
    // Both accepted ids get the same pointer, so asking for IUnknown through either interface
    // yields one identity. A refused id leaves null in *object.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID interfaceId, void** object) override {
        if (object == nullptr) return E_POINTER;
        if (IsEqualIID(interfaceId, __uuidof(IUnknown)) || IsEqualIID(interfaceId, __uuidof(IMMNotificationClient))) {
            // The new reference belongs to the caller, who has to Release it.
            AddRef();
            *object = static_cast<IMMNotificationClient*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        // The count is kept in a local because the object, and references_ with it, may be gone by
        // the return.
        const ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }

    HRESULT STDMETHODCALLTYPE OnDeviceStateChanged(LPCWSTR, DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnDeviceAdded(LPCWSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnDeviceRemoved(LPCWSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnDefaultDeviceChanged(EDataFlow, ERole, LPCWSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnPropertyValueChanged(LPCWSTR, const PROPERTYKEY) override { return S_OK; }

private:
    virtual ~NotificationClient() = default;
    // Starts at 1, the reference that State takes over from new.
    std::atomic<ULONG> references_{1};
};
#pragma GCC diagnostic pop

}  // namespace

struct EndpointNotificationClient::State {
    NotificationClient* client = new NotificationClient();  // this holder's reference
    ComPtr<IMMDeviceEnumerator> enumerator;

    State() = default;
    // A copy would release the same client reference twice.
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ~State() {
        // The enumerator goes first, while the client it may have been given is still referenced.
        enumerator.Reset();
        client->Release();
    }
};

EndpointNotificationClient::EndpointNotificationClient() : state_(std::make_unique<State>()) {}
EndpointNotificationClient::~EndpointNotificationClient() = default;

std::expected<void, HResult> EndpointNotificationClient::CreateEnumerator() {
    const HRESULT result = CoCreateInstance(kEnumeratorClass, nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator),
                                            reinterpret_cast<void**>(state_->enumerator.Receive()));
    if (FAILED(result)) return std::unexpected(static_cast<HResult>(result));
    return {};
}

bool EndpointNotificationClient::HasEnumerator() const { return static_cast<bool>(state_->enumerator); }

std::expected<void, HResult> EndpointNotificationClient::RegisterWithEnumerator() {
    if (!state_->enumerator) return std::unexpected(kHResultInvalidPointer);
    const HRESULT result = state_->enumerator->RegisterEndpointNotificationCallback(state_->client);
    if (FAILED(result)) return std::unexpected(static_cast<HResult>(result));
    return {};
}

// Needs the enumerator that registration used: after ReleaseEnumerator it fails, and after a
// second CreateEnumerator the call would go to a different object.
std::expected<void, HResult> EndpointNotificationClient::UnregisterFromEnumerator() {
    if (!state_->enumerator) return std::unexpected(kHResultInvalidPointer);
    const HRESULT result = state_->enumerator->UnregisterEndpointNotificationCallback(state_->client);
    if (FAILED(result)) return std::unexpected(static_cast<HResult>(result));
    return {};
}

void EndpointNotificationClient::ReleaseEnumerator() { state_->enumerator.Reset(); }

// Converted to the interface type before it becomes void*, so casting back to
// IMMNotificationClient* is valid. No reference is added for the caller.
void* EndpointNotificationClient::ClientForTesting() const { return static_cast<IMMNotificationClient*>(state_->client); }

}  // namespace vdm::platform
