/*
 * Supplies the Windows choice of socket option for listeners.
 */
#include "platform/network/listening_socket.h"

#include <winsock2.h>

namespace vdm::platform {

SocketOption ListeningAddressOption() noexcept { return {SOL_SOCKET, SO_EXCLUSIVEADDRUSE}; }

}  // namespace vdm::platform
