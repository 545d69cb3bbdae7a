/*
 * Turns 8 random bytes into 16 lower-case hexadecimal digits, and throws when no random bytes can
 * be had.
 */
#include "tests/support/unique_name.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <stdexcept>

#include "platform/core/random.h"

namespace vdm::test {

std::string UniqueName() {
    std::array<std::uint8_t, 8> bytes{};
    if (!platform::FillRandom(bytes)) throw std::runtime_error("no random bytes");
    std::string name;
    for (const std::uint8_t byte : bytes) {
        char hex[3];
        // The padding keeps leading zeros, so byte 10 gives "0a".
        std::snprintf(hex, sizeof hex, "%02x", byte);
        name += hex;
    }
    return name;
}

}  // namespace vdm::test
