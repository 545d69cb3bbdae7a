/*
 * Supplies the POSIX choice of socket option for listeners.
 */
#include "platform/network/listening_socket.h"

#include <sys/socket.h>

namespace vdm::platform {

SocketOption ListeningAddressOption() noexcept { return {SOL_SOCKET, SO_REUSEADDR}; }

}  // namespace vdm::platform
