// Finds the present interfaces of one class and follows their arrival and removal. The owner sets
// the class, derives to handle the three reports, and calls Stop from its destructor.
//
// Reports: OnInterfaceArrival once per path (a path already known is ignored);
// OnInterfaceRemoval then OnInterfaceRemoved when a known path goes. Arrivals and the removals of
// notifications are reported after the list's mutex is released; the reports made by Stop run
// while it is held, so handlers must not call back into the watcher.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/devices/device_interface.h"
#include "platform/core/guid.h"

namespace vdm::service {

class CInstanceWatcher {
public:
    CInstanceWatcher() = default;
    virtual ~CInstanceWatcher();
    CInstanceWatcher(const CInstanceWatcher&) = delete;
    CInstanceWatcher& operator=(const CInstanceWatcher&) = delete;

    void SetInterfaceClass(const platform::Guid& interfaceClass) { interfaceClass_ = interfaceClass; }

    // Registers for notifications of the class, then reports every interface already present.
    bool Start();
    // Unregisters; reports every known interface as going, then as gone (last arrived first).
    void Stop();

protected:
    virtual void OnInterfaceArrival(const std::string& path) { static_cast<void>(path); }
    virtual void OnInterfaceRemoval(const std::string& path) { static_cast<void>(path); }
    virtual void OnInterfaceRemoved(const std::string& path) { static_cast<void>(path); }

private:
    void Arrival(const std::string& path);
    void Removal(const std::string& path);

    platform::Guid interfaceClass_{};
    std::unique_ptr<platform::InterfaceNotification> registration_;
    std::mutex mutex_;
    std::vector<std::string> knownPaths_;  // in order of arrival
};

}  // namespace vdm::service
