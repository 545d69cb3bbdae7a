// Unix sockets at paths of any length: the device stand-in's sockets live deep under the system
// root, past the 107 bytes sockaddr_un holds, so a long path is reached through its open folder
// ("/proc/self/fd/<folder>/<name>"). SOCK_SEQPACKET for the platform layer's client side and the
// reference driver's server side; one datagram to a path for the journal's socket.
#pragma once

#include <sys/uio.h>

#include <cstddef>
#include <expected>
#include <filesystem>

namespace vdm::platform::unix_socket {

// A socket connected to `path` (close-on-exec), or the errno (ENOENT, ECONNREFUSED, EACCES ...).
std::expected<int, int> Connect(const std::filesystem::path& path);

// A socket bound to `path` and listening (close-on-exec), or the errno (EADDRINUSE when something
// is there already).
std::expected<int, int> Listen(const std::filesystem::path& path, int backlog);

// Sends the pieces `parts` as one datagram from the SOCK_DGRAM socket `socketFd` to the socket at
// `path`, or the errno (ENOENT, ECONNREFUSED, EMSGSIZE ...).
std::expected<void, int> SendDatagram(int socketFd, const std::filesystem::path& path, const iovec* parts,
                                      std::size_t count);

}  // namespace vdm::platform::unix_socket
