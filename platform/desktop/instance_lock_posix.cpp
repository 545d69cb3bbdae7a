/*
 * Keeps one instance per name with a locked file, and lets a later start reach the holder over a
 * Unix socket beside it. Acquire takes the lock first and only then replaces the socket, so
 * holding the lock is what entitles a process to touch the socket's name. The lock object then
 * runs a thread that waits on the socket and on a stop pipe; Release writes to that pipe, joins
 * the thread and removes both files. AskInstanceToComeForward is the other end: it connects, sends
 * one fixed message and does not wait for a reply.
 */
#include "platform/desktop/instance_lock.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <system_error>

#include "platform/core/environment.h"
#include "platform/core/thread_start.h"
#include "platform/core/unique_fd.h"
#include "platform/posix/unix_socket.h"
#include "platform/posix/write_all.h"

namespace vdm::platform {

namespace {

constexpr std::string_view kComeForward = "come-forward\n";

// ELOOP is what O_NOFOLLOW gives for a link at the lock's name, and EWOULDBLOCK is a flock held
// elsewhere. ECONNREFUSED means that a socket file exists but nobody listens on it, so it counts
// as no instance.
SystemError LockError(int error) {
    switch (error) {
        case ENOENT:
        case ENOTDIR: return kErrorPathNotFound;
        case EACCES:
        case EPERM:
        case ELOOP: return kErrorAccessDenied;
        case EWOULDBLOCK: return kErrorAlreadyExists;
        case ECONNREFUSED: return kErrorNotFound;
        default: return kErrorGenFailure;
    }
}

class PosixInstanceLock final : public InstanceLock {
public:
    PosixInstanceLock(std::filesystem::path lockFile, UniqueFd lock, std::filesystem::path socketFile, UniqueFd listener,
                      UniqueFd stopRead, UniqueFd stopWrite, ComeForward comeForward)
        : lockFile_(std::move(lockFile)),
          lock_(std::move(lock)),
          socketFile_(std::move(socketFile)),
          listener_(std::move(listener)),
          stopRead_(std::move(stopRead)),
          stopWrite_(std::move(stopWrite)),
          comeForward_(std::move(comeForward)) {
        // Started in the body, once the members that Answer uses are initialized. The thread keeps
        // `this`, so the object must stay at its address until Release has joined it.
        answering_ = Thread([this] { Answer(); });
    }
    ~PosixInstanceLock() override { Release(); }

    // An empty lock_ marks a lock already released. Join also waits for a running comeForward_
    // call, so that callback must not call Release itself.
    void Release() noexcept override {
        if (!lock_) return;
        if (answering_.Joinable()) {
            const char stop = 1;
            WriteAll(stopWrite_.Get(), &stop, 1);
            answering_.Join();
        }
        // Closed only after the join, as Answer polls this descriptor until it returns.
        listener_.Reset();
        // Unlinked while still locked: a start racing with this one finds either the held file or
        // none, never an unlinked one it could lock beside a new file.
        unlink(socketFile_.c_str());
        unlink(lockFile_.c_str());
        lock_.Reset();
    }

private:
    void Answer() {
        for (;;) {
            pollfd waits[2] = {{stopRead_.Get(), POLLIN, 0}, {listener_.Get(), POLLIN, 0}};
            if (poll(waits, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            // The stop pipe is tested before the listener, so a pending client cannot delay a
            // release.
            if (waits[0].revents != 0) return;
            if (waits[1].revents == 0) continue;
            UniqueFd client(accept4(listener_.Get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (!client) continue;
            // One message; a client that connects and says nothing must not hold the answers up.
            pollfd reading[2] = {{stopRead_.Get(), POLLIN, 0}, {client.Get(), POLLIN, 0}};
            // After 2000 ms without data the client is dropped and closed by its UniqueFd. The
            // stop pipe is watched here too, so Release need not sit out that wait.
            if (poll(reading, 2, 2000) <= 0 || reading[0].revents != 0) {
                if (reading[0].revents != 0) return;
                continue;
            }
            char message[64];
            const ssize_t got = recv(client.Get(), message, sizeof message, 0);
            // The bytes of a single recv must equal the whole message, newline included; shorter,
            // longer or split text is ignored. An empty callback is tested for because calling it
            // would throw.
            if (got > 0 && std::string_view(message, static_cast<std::size_t>(got)) == kComeForward && comeForward_) {
                comeForward_();
            }
        }
    }

    std::filesystem::path lockFile_;
    UniqueFd lock_;
    std::filesystem::path socketFile_;
    UniqueFd listener_;
    UniqueFd stopRead_;
    UniqueFd stopWrite_;
    ComeForward comeForward_;
    Thread answering_;
};

}  // namespace

SystemResult<std::filesystem::path> InstanceLockFolder() {
    if (const auto runtime = GetEnv("XDG_RUNTIME_DIR"); runtime && !runtime->empty() && runtime->front() == '/') {
        return std::filesystem::path(*runtime);
    }
    // Never a shared temporary folder itself: a folder of the user's own inside it.
    std::filesystem::path base = "/tmp";
    if (const auto temporary = GetEnv("TMPDIR"); temporary && !temporary->empty() && temporary->front() == '/') {
        base = *temporary;
    }
    // User 1000 without TMPDIR gets /tmp/vdm-1000. An existing entry is accepted by mkdir's EEXIST
    // and then has to pass the checks below.
    const std::filesystem::path folder = base / ("vdm-" + std::to_string(static_cast<unsigned long>(geteuid())));
    if (mkdir(folder.c_str(), S_IRWXU) != 0 && errno != EEXIST) return std::unexpected(LockError(errno));
    struct stat facts {};
    // lstat does not follow a link, so a link at this name fails the directory test even if it
    // leads to a proper folder.
    if (lstat(folder.c_str(), &facts) != 0) return std::unexpected(LockError(errno));
    // The mask 07777 takes in the setuid, setgid and sticky bits: both 0750 and 01700 are refused.
    if (!S_ISDIR(facts.st_mode) || facts.st_uid != geteuid() || (facts.st_mode & 07777) != S_IRWXU) {
        return std::unexpected(SystemError(kErrorAccessDenied));
    }
    return folder;
}

SystemResult<std::unique_ptr<InstanceLock>> InstanceLock::Acquire(const std::filesystem::path& folder,
                                                                  const std::string& name, ComeForward comeForward) {
    const std::filesystem::path lockFile = folder / (name + ".lock");
    UniqueFd lock;
    for (;;) {
        // On a further round Reset closes the file of the round before, which also drops the lock
        // on it.
        lock.Reset(open(lockFile.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR));
        if (!lock) return std::unexpected(LockError(errno));
        if (flock(lock.Get(), LOCK_EX | LOCK_NB) != 0) return std::unexpected(LockError(errno));
        // The holder before us may have unlinked the file between our open and our flock: the lock
        // counts only while the name still leads to the locked file.
        struct stat held {};
        struct stat named {};
        if (fstat(lock.Get(), &held) != 0) return std::unexpected(LockError(errno));
        // Say we opened inode 10 and its holder unlinked it before our flock: the name is now gone
        // or leads to inode 11, so the loop opens it again.
        if (lstat(lockFile.c_str(), &named) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino) break;
    }

    // Whatever is at the socket's name was left by an instance that is gone: we hold the lock.
    const std::filesystem::path socketFile = folder / (name + ".sock");
    // Binding to a path that already exists fails, so the old socket file has to go first.
    unlink(socketFile.c_str());
    const auto listener = unix_socket::Listen(socketFile, 4);
    if (!listener) return std::unexpected(LockError(listener.error()));
    UniqueFd listening(*listener);
    chmod(socketFile.c_str(), S_IRUSR | S_IWUSR);  // the folder is the user's own already
    int stop[2];
    if (pipe2(stop, O_CLOEXEC) != 0) {
        // Saved first, because unlink may overwrite errno.
        const int error = errno;
        unlink(socketFile.c_str());
        return std::unexpected(LockError(error));
    }
    return std::make_unique<PosixInstanceLock>(lockFile, std::move(lock), socketFile, std::move(listening),
                                               UniqueFd(stop[0]), UniqueFd(stop[1]), std::move(comeForward));
}

SystemError AskInstanceToComeForward(const std::filesystem::path& folder, const std::string& name,
                                     const std::string& /*title*/) {
    const auto connected = unix_socket::Connect(folder / (name + ".sock"));
    // A missing socket file is reported as no instance here, while LockError would call ENOENT a
    // missing path.
    if (!connected) return connected.error() == ENOENT ? SystemError(kErrorNotFound) : LockError(connected.error());
    const UniqueFd client(*connected);
    // MSG_NOSIGNAL turns a connection closed by the holder into an EPIPE error instead of a
    // SIGPIPE that could end the process. Success means that the message was sent, not that a
    // window was shown.
    if (send(client.Get(), kComeForward.data(), kComeForward.size(), MSG_NOSIGNAL) < 0) return LockError(errno);
    return kErrorSuccess;
}

}  // namespace vdm::platform
