/*
 * Sends datagrams to, connects to and listens on Unix sockets named by file paths, including paths
 * too long for a socket address. Each operation hands its system call to WithAddress, which
 * prepares the address and keeps errno intact, so that the operation can return it as its error. A
 * descriptor returned by Connect or Listen belongs to the caller, who must close it.
 */
#include "platform/posix/unix_socket.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace vdm::platform::unix_socket {
namespace {

// Runs `call` with an address for `path`: the path itself when it fits, else the open folder's
// name in /proc followed by the socket's name. The folder stays open for the call.
template <typename Call>
int WithAddress(const std::filesystem::path& path, Call call) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    // Strictly smaller, to leave room for the closing zero: where sun_path has 108 bytes, a path
    // of 107 fits and one of 108 takes the detour.
    if (text.size() < sizeof address.sun_path) {
        std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
        return call(address);
    }
    // O_PATH only names the folder, so no permission to read it is needed.
    const int folder = open(path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return -1;
    const std::string name = path.filename().string();
    const int length =
        std::snprintf(address.sun_path, sizeof address.sun_path, "/proc/self/fd/%d/%s", folder, name.c_str());
    int result = -1;
    // snprintf returns the length it wanted to write; a length equal to the buffer size means the
    // last character was cut off, and the address would name another socket.
    if (length < 0 || static_cast<std::size_t>(length) >= sizeof address.sun_path) {
        errno = ENAMETOOLONG;
    } else {
        result = call(address);
    }
    // close may change errno, which the callers read after this returns.
    const int error = errno;
    close(folder);
    errno = error;
    return result;
}

const sockaddr* AsSockaddr(const sockaddr_un& address) {
    // The sockets API takes the generic address type.
    return reinterpret_cast<const sockaddr*>(&address);
}

}  // namespace

// All pieces leave in one sendmsg call and arrive as a single datagram.
std::expected<void, int> SendDatagram(int socketFd, const std::filesystem::path& path, const iovec* parts,
                                      std::size_t count) {
    const int result = WithAddress(path, [&](const sockaddr_un& address) {
        msghdr message{};
        message.msg_name = const_cast<sockaddr_un*>(&address);  // sendmsg does not write it
        message.msg_namelen = sizeof address;
        message.msg_iov = const_cast<iovec*>(parts);            // nor the pieces
        message.msg_iovlen = count;
        ssize_t sent;
        do {
            // MSG_NOSIGNAL turns a broken connection into EPIPE instead of a SIGPIPE that could
            // end the process.
            sent = sendmsg(socketFd, &message, MSG_NOSIGNAL);
        } while (sent < 0 && errno == EINTR);
        return sent < 0 ? -1 : 0;
    });
    if (result != 0) return std::unexpected(errno);
    return {};
}

std::expected<int, int> Connect(const std::filesystem::path& path) {
    const int socketFd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (socketFd < 0) return std::unexpected(errno);
    const int result = WithAddress(path, [&](const sockaddr_un& address) {
        int connected;
        do {
            connected = connect(socketFd, AsSockaddr(address), sizeof address);
        } while (connected != 0 && errno == EINTR);
        return connected;
    });
    if (result != 0) {
        // Saved before close can overwrite it.
        const int error = errno;
        close(socketFd);
        return std::unexpected(error);
    }
    return socketFd;
}

std::expected<int, int> Listen(const std::filesystem::path& path, int backlog) {
    const int socketFd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (socketFd < 0) return std::unexpected(errno);
    const int result = WithAddress(
        path, [&](const sockaddr_un& address) { return bind(socketFd, AsSockaddr(address), sizeof address); });
    // bind creates the socket's file and refuses a name that exists, so one left from an earlier
    // run must be gone before this call. listen runs only after bind succeeded.
    if (result != 0 || listen(socketFd, backlog) != 0) {
        const int error = errno;
        close(socketFd);
        return std::unexpected(error);
    }
    return socketFd;
}

}  // namespace vdm::platform::unix_socket
