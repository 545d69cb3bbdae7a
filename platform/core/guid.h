// A 16-byte GUID laid out as Windows lays it out, with its registry text form
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (upper-case hex digits).
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vdm::platform {

struct Guid {
    std::uint32_t data1 = 0;
    std::uint16_t data2 = 0;
    std::uint16_t data3 = 0;
    std::array<std::uint8_t, 8> data4{};

    friend auto operator<=>(const Guid&, const Guid&) = default;
};

// "{93418DE0-1974-4DB0-823F-6F2E6EE6B073}".
std::string ToString(const Guid& guid);
// Accepts the braced form in either letter case; nullopt for anything else.
std::optional<Guid> ParseGuid(std::string_view text);

}  // namespace vdm::platform
