// A device's control file, opened for overlapped transfers: CreateFileW(GENERIC_READ |
// GENERIC_WRITE, no sharing, OPEN_EXISTING, FILE_FLAG_OVERLAPPED), ReadFile/WriteFile with an
// OVERLAPPED record and its event, GetOverlappedResult, CancelIoEx, CloseHandle, and the
// configuration manager's handle notifications (CM_Register_Notification with a handle filter).
//
// Linux: the path "<symbolic link>\Control" names the socket
// <root>/run/vdm/interfaces/<class>/<symbolic link>/Control of the reference driver
// (devices/standin/wire_protocol.h). A transfer is one request and one answer on that socket; a reader
// thread of the platform layer takes every answer and every notification off the socket, completes
// the pending transfer (its bytes land straight in the caller's buffer, then its event is set) and
// runs the handle-notification callback. No allocation happens per transfer. The reader runs at
// time-critical priority (thread.h), as the system's own completion of a transfer would, under the
// thread name kControlFileReaderName.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/devices/device_interface.h"
#include "platform/core/event.h"
#include "platform/core/system_error.h"

namespace vdm::platform {

enum class TransferDirection { read, write };

// Linux: the name of a control file's reader thread.
inline constexpr std::string_view kControlFileReaderName = "control file";

class ControlFile {
public:
    // CreateFileW with the flags above; the system code on failure (kErrorFileNotFound when the
    // interface is gone - Windows may say kErrorPathNotFound of the path -, kErrorSharingViolation
    // when another handle has it open, kErrorAccessDenied).
    static SystemResult<std::unique_ptr<ControlFile>> Open(const std::string& path);
    // Close, unregister, release everything. May run on the notification thread, from the handle
    // callback itself.
    virtual ~ControlFile() = default;

    // ReadFile / WriteFile of `bytes` with an overlapped record at offset 0 whose event is `done`
    // (the caller resets it first). Success: the transfer is pending (or already complete) and
    // `done` is set when it ends; failure: the system code (never kErrorIoPending). One transfer at
    // a time per file. The bytes and the event belong to the transfer until it ends.
    // Linux: kErrorBusy while one is pending, kErrorInvalidParameter beyond
    // stand_in::kMaximumPayload bytes, kErrorDevNotExist once the device went away.
    virtual SystemResult<void> StartTransfer(TransferDirection direction, std::span<std::uint8_t> bytes,
                                             ManualResetEvent& done) = 0;
    // GetOverlappedResult(wait = TRUE) of the last transfer: the bytes moved, or the system code
    // (kErrorOperationAborted after a cancellation; kErrorInvalidParameter when none was started;
    // Linux: kErrorDevNotExist when the device went away while it was pending).
    virtual SystemResult<std::uint32_t> TransferResult() = 0;
    // CancelIoEx(handle, no overlapped record): ends the pending transfer; callable from any thread.
    // Linux: it ends at once (event set, kErrorOperationAborted) and the driver is told; the
    // driver's late answer is dropped.
    virtual void CancelAll() = 0;
    // CloseHandle: cancels the pending transfer and closes the handle; later transfers fail with
    // kErrorInvalidHandle. A registered handle notification outlives the handle, as on Windows: the
    // removal's outcome (query-remove-failed, remove-complete) still reaches the callback until
    // UnregisterHandleNotification or the object's end.
    // Linux: shutdown(SHUT_WR) of the socket, which the driver sees as the handle's close; the
    // reader thread goes on taking notifications. When the driver closes the socket after a
    // query-remove that no query-remove-failed followed, the device is gone: the callback gets
    // removeComplete.
    virtual void Close() = 0;

    // CM_Register_Notification(CM_NOTIFY_FILTER_TYPE_DEVICEHANDLE for this file): the callback
    // gets the handle actions until UnregisterHandleNotification or the file's end. Code on failure.
    using HandleCallback = std::function<void(HandleEvent)>;
    virtual std::expected<void, std::uint32_t> RegisterHandleNotification(HandleCallback callback) = 0;
    virtual void UnregisterHandleNotification() = 0;

protected:
    ControlFile() = default;
};

}  // namespace vdm::platform
