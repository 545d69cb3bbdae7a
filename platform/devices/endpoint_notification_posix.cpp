#include "platform/devices/endpoint_notification.h"

namespace vdm::platform {

// Nothing to register with: the reference driver's endpoint records are read fresh from the
// registry store every time, so no notification needs to keep anything up to date.
struct EndpointNotificationClient::State {
    bool hasEnumerator = false;
};

EndpointNotificationClient::EndpointNotificationClient() : state_(std::make_unique<State>()) {}
EndpointNotificationClient::~EndpointNotificationClient() = default;

std::expected<void, HResult> EndpointNotificationClient::CreateEnumerator() {
    state_->hasEnumerator = true;
    return {};
}

bool EndpointNotificationClient::HasEnumerator() const { return state_->hasEnumerator; }

std::expected<void, HResult> EndpointNotificationClient::RegisterWithEnumerator() {
    if (!state_->hasEnumerator) return std::unexpected(kHResultInvalidPointer);
    return {};
}

std::expected<void, HResult> EndpointNotificationClient::UnregisterFromEnumerator() {
    if (!state_->hasEnumerator) return std::unexpected(kHResultInvalidPointer);
    return {};
}

void EndpointNotificationClient::ReleaseEnumerator() { state_->hasEnumerator = false; }

void* EndpointNotificationClient::ClientForTesting() const { return nullptr; }

}  // namespace vdm::platform
