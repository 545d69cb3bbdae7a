// How a listening socket claims its address on this target, as a socket option to switch on before
// bind: Windows lets SO_REUSEADDR take over a port another socket listens on, so a listener asks
// for exclusive use (SO_EXCLUSIVEADDRUSE); POSIX systems refuse a port in use anyway, and
// SO_REUSEADDR lets a restarted listener bind while connections of the last one linger in
// TIME_WAIT.
#pragma once

namespace vdm::platform {

struct SocketOption {
    int level;
    int name;
};

// The option (a boolean, set to true) for a socket that is about to listen.
SocketOption ListeningAddressOption() noexcept;

}  // namespace vdm::platform
