/*
 * Lists the present interfaces of a class and reports their arrival and removal through the
 * configuration manager. Listing takes two calls: the caller gets a size in characters, then
 * passes it back for a buffer that is split into UTF-8 paths. Register builds a heap object whose
 * address is the system's callback context, and destroying that object ends the registration.
 */
#include "platform/devices/device_interface.h"

#include "platform/devices/cm_notification_win.h"
#include "platform/win/guid.h"
#include "platform/core/text.h"

namespace vdm::platform {
namespace {

// The system holds this object's address while registered, so it must stay where it was allocated
// until the destructor has unregistered it.
class CmInterfaceNotification final : public InterfaceNotification {
public:
    explicit CmInterfaceNotification(Callback callback) : callback_(std::move(callback)) {}

    // Must not run inside callback_: unregistering waits for that callback, which would be waiting
    // for this destructor. A null handle_ means nothing was registered.
    ~CmInterfaceNotification() override {
        // Returns once no callback runs any more.
        if (handle_ != nullptr) cm_notification::Resolve().unregisterNotification(handle_);
    }

    // Needs a resolved registerNotification, which Register checks first. Events can arrive on
    // another thread before this returns, so callback_ is already set by the constructor.
    CONFIGRET Start(const Guid& interfaceClass) {
        CM_NOTIFY_FILTER filter{};
        filter.cbSize = sizeof filter;
        filter.FilterType = CM_NOTIFY_FILTER_TYPE_DEVICEINTERFACE;
        filter.u.DeviceInterface.ClassGuid = ToWindowsGuid(interfaceClass);
        return cm_notification::Resolve().registerNotification(&filter, this, &OnEvent, &handle_);
    }

private:
    static DWORD CALLBACK OnEvent(HCMNOTIFICATION, PVOID context, CM_NOTIFY_ACTION action, PCM_NOTIFY_EVENT_DATA data,
                                  DWORD) {
        auto* self = static_cast<CmInterfaceNotification*>(context);
        // The union member read below is valid for this filter type only.
        if (data == nullptr || data->FilterType != CM_NOTIFY_FILTER_TYPE_DEVICEINTERFACE) return ERROR_SUCCESS;
        if (action == CM_NOTIFY_ACTION_DEVICEINTERFACEARRIVAL) {
            self->callback_(InterfaceEvent::arrival, ToUtf8(data->u.DeviceInterface.SymbolicLink));
        } else if (action == CM_NOTIFY_ACTION_DEVICEINTERFACEREMOVAL) {
            self->callback_(InterfaceEvent::removal, ToUtf8(data->u.DeviceInterface.SymbolicLink));
        }
        return ERROR_SUCCESS;
    }

    Callback callback_;
    HCMNOTIFICATION handle_ = nullptr;
};

}  // namespace

std::expected<std::uint32_t, std::uint32_t> DeviceInterfaceListSize(const Guid& interfaceClass) {
    GUID guid = ToWindowsGuid(interfaceClass);
    ULONG size = 0;
    const CONFIGRET result =
        CM_Get_Device_Interface_List_SizeW(&size, &guid, nullptr, CM_GET_DEVICE_INTERFACE_LIST_PRESENT);
    if (result != CR_SUCCESS) return std::unexpected(static_cast<std::uint32_t>(result));
    return static_cast<std::uint32_t>(size);
}

// The size may be out of date by now. If the list has grown since, the call fails and its code
// goes back to the caller, who can ask for the size again.
std::expected<std::vector<std::string>, std::uint32_t> DeviceInterfaceList(const Guid& interfaceClass,
                                                                           std::uint32_t sizeInCharacters) {
    GUID guid = ToWindowsGuid(interfaceClass);
    std::wstring buffer(sizeInCharacters, L'\0');
    const CONFIGRET result = CM_Get_Device_Interface_ListW(&guid, nullptr, buffer.data(), sizeInCharacters,
                                                           CM_GET_DEVICE_INTERFACE_LIST_PRESENT);
    if (result != CR_SUCCESS) return std::unexpected(static_cast<std::uint32_t>(result));
    // One null after each path, another after the last.
    std::vector<std::string> links;
    // For "ab", null, "cd", null, null (7 characters), at goes 0, 3, 6 and stops on the closing
    // null with two links. An empty list starts with a null and gives none. If no null follows a
    // path, it runs to the end of the buffer.
    for (std::size_t at = 0; at < buffer.size() && buffer[at] != L'\0';) {
        const std::size_t end = buffer.find(L'\0', at);
        const std::size_t stop = end == std::wstring::npos ? buffer.size() : end;
        links.push_back(ToUtf8(std::wstring_view(buffer).substr(at, stop - at)));
        at = stop + 1;
    }
    return links;
}

std::expected<std::unique_ptr<InterfaceNotification>, std::uint32_t> InterfaceNotification::Register(
    const Guid& interfaceClass, Callback callback) {
    if (!callback) return std::unexpected(kCrInvalidPointer);
    if (cm_notification::Resolve().registerNotification == nullptr) return std::unexpected(kCrCallNotImplemented);
    auto notification = std::make_unique<CmInterfaceNotification>(std::move(callback));
    const CONFIGRET result = notification->Start(interfaceClass);
    // Returning here destroys the notification object, and the caller's callback with it.
    if (result != CR_SUCCESS) return std::unexpected(static_cast<std::uint32_t>(result));
    return notification;
}

}  // namespace vdm::platform
