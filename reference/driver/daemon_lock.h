// One daemon per system root: an exclusive lock on <root>/run/vdm/vaudiod.lock, held for the
// daemon's life and dropped by the system when the process ends however it ends.
#pragma once

#include <expected>
#include <string>

#include "platform/core/unique_fd.h"

namespace vdm::vaudiod {

// The held lock, or the reason there is none ("another vdm-vaudiod runs on this system root" when
// one holds it).
std::expected<platform::UniqueFd, std::string> AcquireDaemonLock();
// Whether a daemon holds the lock now.
bool DaemonRunning();

}  // namespace vdm::vaudiod
