// How a listening socket claims its address on this target, as a socket option to switch on before
// bind: Windows lets SO_REUSEADDR take over a port another socket listens on, so a listener asks
// for exclusive use (SO_EXCLUSIVEADDRUSE); POSIX systems refuse a port in use anyway, and
// SO_REUSEADDR lets a restarted listener bind while connections of the last one linger in
// TIME_WAIT.
#pragma once

#include <cstddef>

namespace vdm::platform {

struct SocketOption {
    int level;
    int name;
};

// The option (a boolean, set to true) for a socket that is about to listen.
SocketOption ListeningAddressOption() noexcept;

// The same option switched on, in the shape of a settable socket option of the networking library
// the servers use (`acceptor.set_option(ListeningAddressSetting(), error)`).
class ListeningAddressSetting {
public:
    template <typename Protocol>
    int level(const Protocol&) const noexcept { return option_.level; }
    template <typename Protocol>
    int name(const Protocol&) const noexcept { return option_.name; }
    template <typename Protocol>
    const int* data(const Protocol&) const noexcept { return &enabled_; }
    template <typename Protocol>
    std::size_t size(const Protocol&) const noexcept { return sizeof enabled_; }

private:
    SocketOption option_ = ListeningAddressOption();
    int enabled_ = 1;
};

}  // namespace vdm::platform
