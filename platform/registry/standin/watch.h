// Change notification for the registry stand-in: one inotify instance per process, read by one
// background thread, serves every armed key. As on Windows, a key handle's first NotifyChange
// fixes what the handle watches (filter, key or subtree); each call arms one event, which the next
// change selected sets once.
#pragma once

#include <cstdint>
#include <string>

#include "platform/core/event.h"
#include "platform/core/system_error.h"

namespace vdm::platform::registry_store {

// Arms `event` for `owner`, whose key folder is open as `folder` at `path`. The first call for an
// owner decides the filter and whether the subtree (folders added later included) is watched;
// later calls keep them. A change completed before the call does not set the event.
SystemError ArmNotification(const void* owner, int folder, const std::string& path, bool subtree,
                            std::uint32_t filter, ManualResetEvent* event);

// Forgets an armed event of `owner` without setting it.
void DisarmNotification(const void* owner, const ManualResetEvent* event);

// Sets every armed event of `owner` and stops watching for it: its key was closed.
void ReleaseNotifications(const void* owner);

}  // namespace vdm::platform::registry_store
