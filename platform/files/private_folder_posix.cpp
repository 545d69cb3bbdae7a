#include "platform/files/private_folder.h"

#include <cerrno>
#include <sys/stat.h>

namespace vdm::platform {

SystemError CreatePrivateFolder(const std::filesystem::path& folder) {
    // mkdir applies the umask, which only takes bits away from 0700; it never follows a link.
    if (mkdir(folder.c_str(), S_IRWXU) == 0) return kErrorSuccess;
    switch (errno) {
        case EEXIST: return kErrorAlreadyExists;
        case ENOENT:
        case ENOTDIR: return kErrorPathNotFound;
        case EACCES:
        case EPERM:
        case EROFS: return kErrorAccessDenied;
        case ENOSPC:
        case EDQUOT: return kErrorDiskFull;
        case ENAMETOOLONG: return kErrorFilenameExcedRange;
        default: return kErrorGenFailure;
    }
}

}  // namespace vdm::platform
