/*
 * Keeps the list of device interface paths that are present and turns changes to it into the
 * OnInterfaceArrival, OnInterfaceRemoval and OnInterfaceRemoved calls. Start feeds it from two
 * sources, system notifications and a one-time listing, and both pass through Arrival, which drops
 * paths already known. Stop ends the notifications before it reports the remaining paths as gone.
 * The mutex guards the list, which the notification callback shares with Start and Stop.
 */
#include "service/driver/instance_watcher.h"

#include <algorithm>
#include <charconv>
#include <expected>
#include <system_error>

#include "platform/core/process.h"
#include "platform/core/system_error.h"
#include "tools/plog/core/logger.h"

namespace vdm::service {

CInstanceWatcher::~CInstanceWatcher() = default;

bool CInstanceWatcher::Start() {
    // Registered before the listing, so a device that arrives in between is not missed; one seen
    // by both is reported once.
    auto registration = platform::InterfaceNotification::Register(
        interfaceClass_, [this](platform::InterfaceEvent event, const std::string& path) {
            if (event == platform::InterfaceEvent::arrival) {
                Arrival(path);
            } else {
                Removal(path);
            }
        });
    if (!registration) {
        LOG_ERROR << "CM_Register_Notification failed, error " << registration.error();
        return false;
    }
    registration_ = std::move(*registration);

    // A device arriving between the size and the list makes the list longer than its size: ask
    // again, as the configuration manager's documentation says.
    constexpr int kListAttempts = 100;
    std::expected<std::vector<std::string>, std::uint32_t> paths;
    for (int attempt = 1;; ++attempt) {
        const auto size = platform::DeviceInterfaceListSize(interfaceClass_);
        if (!size) {
            LOG_ERROR << "CM_Get_Device_Interface_List_Size failed: "
                      << platform::SystemErrorText(platform::LastSystemError());
            Stop();
            return false;
        }
        if (*size == 0) {
            LOG_ERROR << "CM_Get_Device_Interface_List_Size : None found";
            return false;
        }
        paths = platform::DeviceInterfaceList(interfaceClass_, *size);
        // Only a list that outgrew its buffer is asked for again; the hundredth such answer is
        // handled as a failure below.
        if (paths || paths.error() != platform::kCrBufferSmall || attempt == kListAttempts) break;
    }
    if (!paths) {
        LOG_ERROR << "CM_Get_Device_Interface_List failed: " << platform::SystemErrorText(platform::LastSystemError());
        Stop();
        return false;
    }
    for (const std::string& path : *paths) {
        Arrival(path);
    }
    return true;
}

void CInstanceWatcher::Stop() {
    registration_.reset();  // no callback runs once this returns
    const std::lock_guard lock(mutex_);
    // Two passes: with paths A and B the calls are removal A, removal B, removed B, removed A.
    for (const std::string& path : knownPaths_) {
        OnInterfaceRemoval(path);
    }
    while (!knownPaths_.empty()) {
        const std::string path = std::move(knownPaths_.back());
        knownPaths_.pop_back();
        OnInterfaceRemoved(path);
    }
}

void CInstanceWatcher::Arrival(const std::string& path) {
    {
        const std::lock_guard lock(mutex_);
        if (std::find(knownPaths_.begin(), knownPaths_.end(), path) != knownPaths_.end()) {
            return;
        }
        // Recorded before the call below, which runs without the mutex, so a second arrival
        // meanwhile is dropped.
        knownPaths_.push_back(path);
    }
    OnInterfaceArrival(path);
}

void CInstanceWatcher::Removal(const std::string& path) {
    {
        const std::lock_guard lock(mutex_);
        const auto known = std::find(knownPaths_.begin(), knownPaths_.end(), path);
        // A path never recorded, or already taken out, gets no removal calls.
        if (known == knownPaths_.end()) {
            return;
        }
        knownPaths_.erase(known);
    }
    OnInterfaceRemoval(path);
    OnInterfaceRemoved(path);
}

}  // namespace vdm::service
