/*
 * Opens a device path for overlapped I/O and wraps the handle, so that a transfer can be started,
 * waited for, cancelled and cut short by closing. One OVERLAPPED record serves the object:
 * StartTransfer fills it, and TransferResult or Close waits on it. Close swaps the handle for
 * INVALID_HANDLE_VALUE and keeps the last outcome for later TransferResult calls. A separate path
 * subscribes to device events on the same handle, and its teardown depends on whether it runs
 * inside a handle callback.
 */
#include "platform/devices/control_file.h"

#include <atomic>
#include <mutex>
#include <thread>

#include "platform/devices/cm_notification_win.h"
#include "platform/core/process.h"
#include "platform/core/system_error.h"
#include "platform/core/text.h"

namespace vdm::platform {
namespace {

// Set on the configuration manager's thread while it runs a handle callback: unregistering from
// there would wait for the callback itself.
thread_local bool tInHandleCallback = false;

struct HandleContext {
    ControlFile::HandleCallback callback;
};

// Actions 2 to 6 pass straight through the cast, so action 3 arrives as queryRemoveFailed; others
// are ignored. ERROR_SUCCESS is returned whatever the callback did, so it can not veto a
// query-remove.
DWORD CALLBACK OnHandleEvent(HCMNOTIFICATION, PVOID context, CM_NOTIFY_ACTION action, PCM_NOTIFY_EVENT_DATA, DWORD) {
    const auto* handleContext = static_cast<const HandleContext*>(context);
    // The handle actions are numbered as HandleEvent numbers them.
    if (action >= CM_NOTIFY_ACTION_DEVICEQUERYREMOVE && action <= CM_NOTIFY_ACTION_DEVICECUSTOMEVENT) {
        tInHandleCallback = true;
        handleContext->callback(static_cast<HandleEvent>(action));
        tInHandleCallback = false;
    }
    return ERROR_SUCCESS;
}

class Win32ControlFile final : public ControlFile {
public:
    explicit Win32ControlFile(HANDLE file) : file_(file) {}

    ~Win32ControlFile() override {
        Close();
        UnregisterHandleNotification();
    }

    // Returns once the request is queued. The record and the caller's bytes stay in use by the
    // system until the transfer ends, so both must outlive it and a second transfer must not start
    // before then.
    SystemResult<void> StartTransfer(TransferDirection direction, std::span<std::uint8_t> bytes,
                                     ManualResetEvent& done) override {
        const HANDLE file = file_.load();
        if (file == INVALID_HANDLE_VALUE) return std::unexpected(kErrorInvalidHandle);
        overlapped_ = OVERLAPPED{};
        overlapped_.hEvent = done.Native();
        const auto size = static_cast<DWORD>(bytes.size());
        const BOOL finished = direction == TransferDirection::read
                                  ? ReadFile(file, bytes.data(), size, nullptr, &overlapped_)
                                  : WriteFile(file, bytes.data(), size, nullptr, &overlapped_);
        // ERROR_IO_PENDING means the request was accepted. Immediate completion counts as success
        // too, and its byte count is still fetched through TransferResult.
        if (!finished && GetLastError() != ERROR_IO_PENDING) return std::unexpected(LastSystemError());
        started_.store(true);
        return {};
    }

    SystemResult<std::uint32_t> TransferResult() override {
        if (!started_.load()) return std::unexpected(kErrorInvalidParameter);
        const HANDLE file = file_.load();
        if (file == INVALID_HANDLE_VALUE) {
            // Close invalidates the handle before it has the outcome, but holds this lock
            // throughout. Waiting here therefore gives the stored result, not a half-finished one.
            const std::lock_guard lock(closeMutex_);
            return closedResult_;
        }
        DWORD moved = 0;
        // TRUE blocks until the transfer ends; a cancelled one comes back as an error.
        if (!GetOverlappedResult(file, &overlapped_, &moved, TRUE)) return std::unexpected(LastSystemError());
        return static_cast<std::uint32_t>(moved);
    }

    void CancelAll() override {
        // The lock keeps Close from closing the handle between the load and the cancel. The null
        // record cancels every pending request on the handle, whichever thread issued it.
        const std::lock_guard lock(closeMutex_);
        if (const HANDLE file = file_.load(); file != INVALID_HANDLE_VALUE) CancelIoEx(file, nullptr);
    }

    void Close() override {
        const std::lock_guard lock(closeMutex_);
        // The exchange lets one call do the closing; later ones, such as the destructor's after an
        // explicit Close, return at once.
        const HANDLE file = file_.exchange(INVALID_HANDLE_VALUE);
        if (file == INVALID_HANDLE_VALUE) return;
        // The transfer has to end before its record goes: cancel it and wait for it.
        CancelIoEx(file, nullptr);
        // Without a started transfer there is nothing to wait for, and closedResult_ keeps its
        // initial 0 bytes.
        if (started_.load()) {
            DWORD moved = 0;
            closedResult_ = GetOverlappedResult(file, &overlapped_, &moved, TRUE)
                                ? SystemResult<std::uint32_t>(static_cast<std::uint32_t>(moved))
                                : std::unexpected(LastSystemError());
        }
        CloseHandle(file);
    }

    std::expected<void, std::uint32_t> RegisterHandleNotification(HandleCallback callback) override {
        if (!callback) return std::unexpected(kCrInvalidPointer);
        const cm_notification::Functions& functions = cm_notification::Resolve();
        if (functions.registerNotification == nullptr) return std::unexpected(kCrCallNotImplemented);
        const HANDLE file = file_.load();
        if (file == INVALID_HANDLE_VALUE) return std::unexpected(kCrInvalidData);
        // The old registration goes before the new one is tried, so a failure below leaves none.
        UnregisterHandleNotification();
        // Not make_shared: its control block compares std::type_info, which the cross build's static
        // libstdc++ defines a second time under C++23.
        std::shared_ptr<HandleContext> context(new HandleContext{std::move(callback)});
        CM_NOTIFY_FILTER filter{};
        filter.cbSize = sizeof filter;
        filter.FilterType = CM_NOTIFY_FILTER_TYPE_DEVICEHANDLE;
        filter.u.DeviceHandle.hTarget = file;
        HCMNOTIFICATION notification = nullptr;
        const CONFIGRET result = functions.registerNotification(&filter, context.get(), &OnHandleEvent, &notification);
        if (result != CR_SUCCESS) return std::unexpected(static_cast<std::uint32_t>(result));
        notification_ = notification;
        context_ = std::move(context);
        return {};
    }

    // Outside a callback this waits for running callbacks, which is why the context can be
    // released afterwards. The flag belongs to the thread, not to this object, so a callback of
    // another control file also takes the detached route.
    void UnregisterHandleNotification() override {
        if (notification_ == nullptr) return;
        const auto unregister = cm_notification::Resolve().unregisterNotification;
        if (tInHandleCallback) {
            // From the callback: another thread waits for it to return; the context lives until then.
            std::thread([unregister, notification = notification_, context = context_] {
                unregister(notification);
            }).detach();
        } else {
            unregister(notification_);
        }
        notification_ = nullptr;
        context_.reset();
    }

private:
    std::atomic<HANDLE> file_;
    OVERLAPPED overlapped_{};
    std::atomic<bool> started_{false};
    std::mutex closeMutex_;
    SystemResult<std::uint32_t> closedResult_{0u};
    HCMNOTIFICATION notification_ = nullptr;
    std::shared_ptr<HandleContext> context_;
};

}  // namespace

SystemResult<std::unique_ptr<ControlFile>> ControlFile::Open(const std::string& path) {
    // Share mode 0 makes the open exclusive: it fails while another handle to the device
    // conflicts. FILE_FLAG_OVERLAPPED is what lets StartTransfer return before the data has moved.
    const HANDLE file = CreateFileW(ToUtf16(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_OVERLAPPED, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::unexpected(LastSystemError());
    return std::make_unique<Win32ControlFile>(file);
}

}  // namespace vdm::platform
