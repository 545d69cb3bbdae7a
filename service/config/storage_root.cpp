/*
 * Builds the storage root below the system's common folder, returning an empty path rather than a
 * relative one without it.
 */
#include "service/config/storage_root.h"

#include "platform/core/system_root.h"
#include "service/config/layout.h"

namespace vdm::service {

std::filesystem::path StorageRoot() {
    const std::filesystem::path common = platform::CommonAppDataFolder();
    if (common.empty()) return {};
    return common / layout::kMakerFolderName / layout::kProductFolderName;
}

}  // namespace vdm::service
