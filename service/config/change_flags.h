// What a reload of a device's configuration changed; the processing instance restarts what depends
// on it.
#pragma once

#include <cstdint>

namespace vdm::service {

enum class ChangeFlags : std::uint32_t {
    None = 0,
    PortsChanged = 2,          // "HttpPort" or "HttpsPort"
    NameChanged = 4,           // "Name"
    AdminPasswordChanged = 8,  // "AdminPassword"
};

constexpr ChangeFlags operator|(ChangeFlags left, ChangeFlags right) noexcept {
    return static_cast<ChangeFlags>(static_cast<std::uint32_t>(left) | static_cast<std::uint32_t>(right));
}

constexpr ChangeFlags& operator|=(ChangeFlags& left, ChangeFlags right) noexcept { return left = left | right; }

constexpr ChangeFlags operator&(ChangeFlags left, ChangeFlags right) noexcept {
    return static_cast<ChangeFlags>(static_cast<std::uint32_t>(left) & static_cast<std::uint32_t>(right));
}

constexpr bool HasAny(ChangeFlags flags, ChangeFlags wanted) noexcept { return (flags & wanted) != ChangeFlags::None; }

}  // namespace vdm::service
