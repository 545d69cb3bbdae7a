#include "platform/core/random.h"

#include <sys/random.h>

#include <cerrno>

namespace vdm::platform {

std::expected<void, std::uint32_t> FillRandom(std::span<std::uint8_t> bytes) {
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        // Large requests may return fewer bytes, and a signal may interrupt the call.
        const ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(static_cast<std::uint32_t>(errno));
        }
        filled += static_cast<std::size_t>(got);
    }
    return {};
}

}  // namespace vdm::platform
