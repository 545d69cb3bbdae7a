// Writes every byte to a descriptor, taking partial writes and interrupted calls in its stride.
// The POSIX layer's files (registry store, private and protected files) share it.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace vdm::platform {

// False when write(2) fails (errno tells why).
inline bool WriteAll(int fd, const void* bytes, std::size_t size) {
    const auto* next = static_cast<const unsigned char*>(bytes);
    while (size > 0) {
        const ssize_t written = write(fd, next, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        next += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

}  // namespace vdm::platform
