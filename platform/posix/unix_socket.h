// SOCK_SEQPACKET Unix sockets at paths of any length: the device stand-in's sockets live deep
// under the system root, past the 107 bytes sockaddr_un holds, so a long path is reached through
// its open folder ("/proc/self/fd/<folder>/<name>"). Used by the platform layer's client side and
// by the reference driver's server side.
#pragma once

#include <expected>
#include <filesystem>

namespace vdm::platform::unix_socket {

// A socket connected to `path` (close-on-exec), or the errno (ENOENT, ECONNREFUSED, EACCES ...).
std::expected<int, int> Connect(const std::filesystem::path& path);

// A socket bound to `path` and listening (close-on-exec), or the errno (EADDRINUSE when something
// is there already).
std::expected<int, int> Listen(const std::filesystem::path& path, int backlog);

}  // namespace vdm::platform::unix_socket
