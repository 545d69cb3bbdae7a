/*
 * Fills the span from the system's preferred generator, chunk by chunk, and stops at the first
 * failure.
 */
#include "platform/core/random.h"

#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <limits>

namespace vdm::platform {

std::expected<void, std::uint32_t> FillRandom(std::span<std::uint8_t> bytes) {
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        // The call takes a 32-bit length: 5 GiB go as 4294967295 bytes and then 1073741825.
        // Without the cap the cast would cut the size short.
        const ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(bytes.size() - filled, std::numeric_limits<ULONG>::max()));
        const NTSTATUS status = BCryptGenRandom(nullptr, bytes.data() + filled, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
        if (!BCRYPT_SUCCESS(status)) return std::unexpected(static_cast<std::uint32_t>(status));
        filled += chunk;
    }
    return {};
}

}  // namespace vdm::platform
