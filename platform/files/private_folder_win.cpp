/*
 * Creates a folder with one system call and passes on the Windows error code when refused.
 */
#include "platform/files/private_folder.h"

#include <windows.h>

namespace vdm::platform {

SystemError CreatePrivateFolder(const std::filesystem::path& folder) {
    if (CreateDirectoryW(folder.c_str(), nullptr)) return kErrorSuccess;
    return static_cast<std::int32_t>(GetLastError());
}

}  // namespace vdm::platform
