// A client of the audio endpoint notifications (IMMNotificationClient) and its registration with a
// multimedia device enumerator. The client's handlers do nothing: being registered is what counts.
// Every call gives the HRESULT of the failing system call, so the caller logs it.
//
// Windows: a COM object answering IUnknown and IMMNotificationClient, reference-counted atomically
// (it deletes itself when the last reference goes); the enumerator is CLSID_MMDeviceEnumerator and
// the calls are RegisterEndpointNotificationCallback / UnregisterEndpointNotificationCallback.
// The caller enters a COM apartment first (audio_endpoints.h).
//
// Linux: creating the enumerator, registering and unregistering succeed and do nothing. The
// reference driver writes its endpoint records straight into the registry store, where every
// reader finds them current, so there is no endpoint cache a notification would have to refresh.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>

#include "platform/devices/audio_endpoints.h"

namespace vdm::platform {

class EndpointNotificationClient {
public:
    // Makes the client object (one reference, held by this holder).
    EndpointNotificationClient();
    // Releases the enumerator (if any) and this holder's reference to the client; call
    // UnregisterFromEnumerator first when registered.
    ~EndpointNotificationClient();
    EndpointNotificationClient(const EndpointNotificationClient&) = delete;
    EndpointNotificationClient& operator=(const EndpointNotificationClient&) = delete;

    // CoCreateInstance(CLSID_MMDeviceEnumerator, CLSCTX_ALL, IID_IMMDeviceEnumerator), replacing
    // any enumerator held.
    std::expected<void, HResult> CreateEnumerator();
    bool HasEnumerator() const;
    // RegisterEndpointNotificationCallback(client) on the enumerator held (kHResultInvalidPointer
    // without one).
    std::expected<void, HResult> RegisterWithEnumerator();
    // UnregisterEndpointNotificationCallback(client) on the enumerator held (the same).
    std::expected<void, HResult> UnregisterFromEnumerator();
    // Releases the enumerator and forgets it.
    void ReleaseEnumerator();

    // The client object itself, an IMMNotificationClient* on Windows, for tests that call its
    // interface directly; null on Linux.
    void* ClientForTesting() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace vdm::platform
