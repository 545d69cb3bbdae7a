/*
 * Closes owned descriptors; Close empties the owner first, so even a failed close is not repeated.
 */
#include "platform/core/unique_fd.h"

#include <unistd.h>

namespace vdm::platform {

void UniqueFd::Reset(int fd) noexcept {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
}

bool UniqueFd::Close() noexcept {
    const int fd = Release();
    return fd >= 0 && close(fd) == 0;
}

}  // namespace vdm::platform
