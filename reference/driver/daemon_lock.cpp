/*
 * Uses a non-blocking flock on one file to keep a second daemon out; the lock lasts as long as the
 * returned descriptor stays open.
 */
#include "reference/driver/daemon_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <system_error>

#include "reference/driver/device_names.h"

namespace vdm::vaudiod {

std::expected<platform::UniqueFd, std::string> AcquireDaemonLock() {
    const std::string path = DaemonLockFile().string();
    platform::UniqueFd lock(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    if (!lock) return std::unexpected("cannot open " + path + ": " + std::system_category().message(errno));
    if (flock(lock.Get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) return std::unexpected(std::string("another vdm-vaudiod runs on this system root"));
        return std::unexpected("cannot lock " + path + ": " + std::system_category().message(errno));
    }
    return lock;
}

bool DaemonRunning() {
    const platform::UniqueFd lock(open(DaemonLockFile().c_str(), O_RDONLY | O_CLOEXEC));
    // A file that cannot be opened, such as one not yet created, counts as no daemon.
    if (!lock) return false;
    // Failure with EWOULDBLOCK means an exclusive holder exists.
    return flock(lock.Get(), LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

}  // namespace vdm::vaudiod
