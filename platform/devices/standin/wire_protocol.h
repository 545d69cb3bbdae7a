// The Linux stand-in for the device tree's running side, shared by the platform layer (the client:
// device_setup_posix.cpp, device_interface_posix.cpp, control_file_posix.cpp) and the reference
// driver (reference/driver/, the server). Paths hang off the system root; the wire format is fixed
// here and nowhere else.
//
// Sockets are SOCK_SEQPACKET Unix sockets: one message per send, boundaries kept. Every message is
// a MessageHeader followed by `payloadBytes` bytes. Integers are little-endian (the host's order on
// every target we run). A socket path under a deep system root is longer than sockaddr_un holds:
// both sides reach it through its open folder (platform/posix/unix_socket.h does that).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/core/guid.h"
#include "platform/core/system_root.h"

namespace vdm::platform::stand_in {

// <root>/run/vdm/interfaces/<class GUID text>/ : one folder per published interface, named by its
// symbolic link (e.g. "\\?\ROOT#MEDIA#0000#{93418DE0-1974-4DB0-823F-6F2E6EE6B073}", backslashes and
// all), renamed into place complete, holding the socket "Control".
inline std::filesystem::path InterfaceClassFolder(const Guid& interfaceClass) {
    return SystemRoot() / "run" / "vdm" / "interfaces" / ToString(interfaceClass);
}
inline constexpr const char* kControlSocketName = "Control";
// The Windows path "<symbolic link>\Control" names the file <class folder>/<symbolic link>/Control.
inline constexpr const char* kControlSuffix = "\\Control";

// <root>/run/vdm/vaudiod.sock : the reference driver's request socket (root only), used by the
// device installation calls to ask for a device's removal.
inline std::filesystem::path DriverRequestSocket() { return SystemRoot() / "run" / "vdm" / "vaudiod.sock"; }

// <root>/var/lib/vdm/driverstore/ : installed driver packages, one folder per INF stem.
inline std::filesystem::path DriverStoreFolder() { return SystemRoot() / "var" / "lib" / "vdm" / "driverstore"; }

// Registry (HKLM) paths of the device tree.
inline constexpr const char* kEnumKey = "SYSTEM\\CurrentControlSet\\Enum";
// Values of a node key Enum\<instance id>: "HardwareID" (REG_MULTI_SZ), "ClassGUID" (REG_SZ),
// "Class" (REG_SZ), "DriverVersion" (REG_SZ, written by the install step; a node without it is
// registered but not installed and the driver does not start it), "Children" (REG_MULTI_SZ, the
// endpoint ids, written by the driver), "RemovalPending" (REG_DWORD 1: a removal that could not
// complete; the driver finishes it when it starts again).
inline constexpr const char* kRemovalPendingValue = "RemovalPending";

inline constexpr std::uint32_t kMagic = 0x434D4456;  // "VDMC"
inline constexpr std::uint32_t kMaximumPayload = 64 * 1024;

enum class MessageType : std::uint32_t {
    // client → driver, on a control socket
    read = 1,    // payloadBytes 0; `size` = bytes wanted
    write = 2,   // payload = the bytes; `size` = payloadBytes
    cancel = 3,  // `sequence` = the request to cancel (0: every pending one)
    // driver → client, on a control socket
    openResult = 16,  // first message after connecting: `status` 0, or kErrorSharingViolation when
                      // another handle has the device open (the driver then closes the socket)
    completion = 17,  // `sequence` of the request, `status` 0 or a system code
                      // (kErrorOperationAborted when cancelled, kErrorInvalidParameter for a size
                      // that is not N x 4), `size` = bytes moved; a read's payload = its bytes
    notification = 18,  // `status` = the HandleEvent number (device_interface.h)
    // setup → driver, on the request socket
    removeDevice = 32,  // payload = the device instance id (UTF-8, no null)
    // driver → setup
    removeResult = 33,  // `status` 0 or a system code; `size` = install flags (kDiNeedReboot when
                        // the removal could not complete now and stays pending)
};

// Closing: the client closes its handle with shutdown(SHUT_WR); the driver sees the end of stream
// as the handle's close (a removal waiting for it goes ahead) and then closes the socket. The
// client keeps reading until then, so notifications sent in between still arrive.

struct MessageHeader {
    std::uint32_t magic = kMagic;
    MessageType type{};
    std::uint32_t sequence = 0;  // chosen by the client, increasing; echoed in the completion
    std::int32_t status = 0;
    std::uint32_t size = 0;
    std::uint32_t payloadBytes = 0;
};
static_assert(sizeof(MessageHeader) == 24);

}  // namespace vdm::platform::stand_in
