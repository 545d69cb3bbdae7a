// Device interfaces and the configuration manager's notifications: the CfgMgr32 calls that find
// the interfaces of a class, follow their arrival and removal, and follow the removal of the
// device behind an open file. Codes are CONFIGRET values (kCrSuccess ...) where the Windows call
// returns one, system codes (system_error.h) otherwise.
//
// Windows calls CfgMgr32. Linux: the reference driver publishes each interface as a folder
// <root>/run/vdm/interfaces/<class>/<symbolic link>/ holding the control socket "Control"; a
// folder appears complete (it is renamed into place) and its removal is the interface's removal.
// Notifications come from an inotify watch on the class folder, read by a thread of the platform
// layer; handle notifications come from the open control file (control_file.h). Callbacks run on
// those threads, never on the caller's.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/guid.h"

namespace vdm::platform {

inline constexpr std::uint32_t kCrSuccess = 0x00;
inline constexpr std::uint32_t kCrOutOfMemory = 0x02;
inline constexpr std::uint32_t kCrInvalidPointer = 0x03;
inline constexpr std::uint32_t kCrInvalidData = 0x1F;
inline constexpr std::uint32_t kCrFailure = 0x13;
inline constexpr std::uint32_t kCrNoSuchDeviceInterface = 0x37;
inline constexpr std::uint32_t kCrAccessDenied = 0x33;
// The system lacks the call: Wine's cfgmgr32 has no CM_Register_Notification, which is looked up
// when first needed so that the programs still start there.
inline constexpr std::uint32_t kCrCallNotImplemented = 0x34;

// The size, in 16-bit characters, of the interface list of the present interfaces of a class, as
// CM_Get_Device_Interface_List_SizeW(CM_GET_DEVICE_INTERFACE_LIST_PRESENT) gives it: every path
// with its terminating null plus the closing null (1 for an empty list).
std::expected<std::uint32_t, std::uint32_t> DeviceInterfaceListSize(const Guid& interfaceClass);
// CM_Get_Device_Interface_ListW: the paths (symbolic links, UTF-8), in the system's order (Linux:
// the interface folders sorted by name, leaving out names that start with ".").
// `sizeInCharacters` is the buffer the caller sized with DeviceInterfaceListSize; a list that grew
// since fails with kCrBufferSmall as on Windows.
inline constexpr std::uint32_t kCrBufferSmall = 0x1A;
std::expected<std::vector<std::string>, std::uint32_t> DeviceInterfaceList(const Guid& interfaceClass,
                                                                          std::uint32_t sizeInCharacters);

enum class InterfaceEvent { arrival, removal };

// CM_Register_Notification(CM_NOTIFY_FILTER_TYPE_DEVICEINTERFACE for the class, no flags). The
// callback gets the event and the interface's symbolic link; the registration ends with the
// object (CM_Unregister_Notification), after which no callback runs. Linux: the class folder is
// made when missing (kCrFailure when it can not be, or the watch can not start); the object may
// end from its own callback. Windows: kCrCallNotImplemented where the system lacks the call.
class InterfaceNotification {
public:
    using Callback = std::function<void(InterfaceEvent, const std::string& symbolicLink)>;
    static std::expected<std::unique_ptr<InterfaceNotification>, std::uint32_t> Register(const Guid& interfaceClass,
                                                                                       Callback callback);
    virtual ~InterfaceNotification() = default;

protected:
    InterfaceNotification() = default;
};

// Actions of a handle notification (CM_NOTIFY_ACTION_DEVICEQUERYREMOVE ...), numbered as Windows
// numbers them.
enum class HandleEvent : std::uint32_t {
    queryRemove = 2,
    queryRemoveFailed = 3,
    removePending = 4,
    removeComplete = 5,
    customEvent = 6,
};

}  // namespace vdm::platform
