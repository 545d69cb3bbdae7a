// Folders only their owner may enter, made fresh: the manager's per-run browser data.
//
// Threads: any thread.
#pragma once

#include <filesystem>

#include "platform/core/system_error.h"

namespace vdm::platform {

// Creates `folder` (its parent must exist). Linux: mode 0700 from the first moment, whatever the
// umask. Windows: the permissions it inherits from its parent (the user's temporary folder is the
// user's own). kErrorAlreadyExists when anything is at that name already, links included.
SystemError CreatePrivateFolder(const std::filesystem::path& folder);

}  // namespace vdm::platform
