/*
 * Keeps one endpoint notification client registered with the audio system. Register goes through
 * COM apartment, enumerator and callback in that order, and stops at the first that fails;
 * Unregister undoes the last two. The apartment stays entered between calls, since State holds it
 * beside the client.
 */
#include "service/naming/audio_driver_watcher.h"

#include <optional>

#include "platform/devices/audio_endpoints.h"
#include "platform/devices/endpoint_notification.h"
#include "service/naming/result_code_text.h"
#include "tools/plog/core/logger.h"

namespace vdm::service {

struct CAudioDriver_Watcher::State {
    // Entered by the first Register on the supervisor's thread and kept until the watcher goes.
    std::optional<platform::ComApartment> apartment;
    platform::EndpointNotificationClient client;
};

CAudioDriver_Watcher::CAudioDriver_Watcher() : state_(std::make_unique<State>()) {}

// Members go in reverse order: the client before the apartment it was made in.
CAudioDriver_Watcher::~CAudioDriver_Watcher() { Unregister(); }

bool CAudioDriver_Watcher::Register() {
    // A later Register finds the apartment already entered and does not enter it again.
    if (!state_->apartment) {
        auto apartment = platform::ComApartment::Enter();
        if (!apartment) {
            LOG_WARN << "Failed to CoInitializeEx: " << ResultCodeText(apartment.error());
            return false;
        }
        state_->apartment.emplace(std::move(*apartment));
    }
    // Drops an earlier registration, so that calling Register twice does not leave two behind.
    Unregister();
    if (const auto created = state_->client.CreateEnumerator(); !created) {
        LOG_WARN << "Failed to create device enumerator: " << ResultCodeText(created.error());
        return false;
    }
    if (const auto registered = state_->client.RegisterWithEnumerator(); !registered) {
        LOG_WARN << "Failed to register endpoint notification callback: " << ResultCodeText(registered.error());
        // The enumerator exists by now and has to be given back.
        Unregister();
        return false;
    }
    return true;
}

void CAudioDriver_Watcher::Unregister() {
    // Lets the destructor and Register call this without knowing whether anything was set up.
    if (!state_->client.HasEnumerator()) return;
    if (const auto unregistered = state_->client.UnregisterFromEnumerator(); !unregistered) {
        LOG_WARN << "Failed to unregister endpoint notification callback" << ResultCodeText(unregistered.error());
    }
    state_->client.ReleaseEnumerator();
}

}  // namespace vdm::service
