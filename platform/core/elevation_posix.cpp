/*
 * Tests the effective user id, so a set-user-id root program counts as elevated whoever starts it.
 */
#include "platform/core/elevation.h"

#include <unistd.h>

namespace vdm::platform {

bool IsElevated() noexcept { return geteuid() == 0; }

}  // namespace vdm::platform
