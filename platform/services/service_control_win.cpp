/*
 * Wraps the Windows service control API for both sides: programs that manage services, and the
 * service process itself. Text is UTF-8 at the interface and UTF-16 for the system calls, and
 * failures come back as error codes. A manager handle comes first, since opening or creating a
 * service needs one, and the configuration, control and status calls then work on the service
 * handle. On the service's side two process-wide atomics hold the caller's functions, which the
 * trampolines read when Windows calls them. A status subscription shares nothing with the caller's
 * handle but the service name.
 */
#include "platform/services/service_control.h"

#include <windows.h>

#include <atomic>
#include <exception>
#include <thread>
#include <vector>

#include "platform/core/system_error.h"
#include "platform/core/text.h"
#include "platform/core/unique_handle.h"

namespace vdm::platform {

// Owned by one ServiceHandle at a time. Close frees it before it closes the native handle, so a
// closed ServiceHandle has no state at all.
struct ServiceHandleState {
    SC_HANDLE handle = nullptr;
    std::string serviceName;  // the name a service handle was opened with (subscriptions reopen it)
};

namespace {

// Must run straight after the failed call, because a later Win32 call may overwrite the thread's
// error code.
SystemError LastError() { return static_cast<std::int32_t>(GetLastError()); }

// An unopened or closed handle gives null. The callers pass that on, and the system call then
// fails with an error of its own, so they need no check.
SC_HANDLE HandleOf(const ServiceHandle& handle) {
    return handle.State() != nullptr ? handle.State()->handle : nullptr;
}

// The returned ServiceHandle owns `native` and closes it. The name is left empty for a manager
// handle.
ServiceHandle MakeHandle(SC_HANDLE native, std::string serviceName = {}) {
    auto state = std::make_unique<ServiceHandleState>();
    state->handle = native;
    state->serviceName = std::move(serviceName);
    return ServiceHandle(std::move(state));
}

// QueryServiceConfigW / QueryServiceConfig2W into a buffer of the size the call asks for.
template <typename Query>
SystemError QueryIntoBuffer(Query query, std::vector<std::byte>& buffer) {
    DWORD needed = 0;
    // 256 bytes is only a first try. If the call then asks for 700, the buffer grows to 700 and
    // the query runs again; if the data has grown in between, the loop goes round once more.
    buffer.assign(256, std::byte{0});
    for (;;) {
        if (query(reinterpret_cast<LPBYTE>(buffer.data()), static_cast<DWORD>(buffer.size()), &needed)) {
            return kErrorSuccess;
        }
        const DWORD error = GetLastError();
        // A retry makes sense only when the call asks for more than it was given. Without the size
        // test, a call that kept failing at the same size would loop for ever.
        if (error != ERROR_INSUFFICIENT_BUFFER || needed <= buffer.size()) return static_cast<std::int32_t>(error);
        buffer.assign(needed, std::byte{0});
    }
}

// The system leaves a string pointer null when nothing is set; that becomes an empty string here.
std::string Narrow(const wchar_t* text) { return text != nullptr ? ToUtf8(text) : std::string(); }

// The dispatcher calls plain WINAPI functions: these reach the functions the caller gave.
std::atomic<ServiceMainFunction> serviceMainFunction{nullptr};
// Process-wide, because the handler Windows calls takes nothing but the control code and so has no
// way to carry a pointer to the caller's function.
std::atomic<ServiceHandlerFunction> serviceHandlerFunction{nullptr};

// An exception that escapes into the dispatcher ends the process (noexcept): the service control
// manager then sees the service fail, as it would see any crash.
void WINAPI ServiceMainTrampoline(DWORD argc, LPWSTR* argv) noexcept {
    // The arguments are copied into strings of our own before the service's main function sees
    // them. The first one is the service name, as Windows passes it.
    std::vector<std::string> arguments;
    arguments.reserve(argc);
    for (DWORD index = 0; index < argc; ++index) arguments.push_back(Narrow(argv[index]));
    if (const ServiceMainFunction main = serviceMainFunction.load()) main(arguments);
}

void WINAPI HandlerTrampoline(DWORD control) noexcept {
    // Loaded once into a local, so the pointer that is tested is also the one that is called.
    if (const ServiceHandlerFunction handler = serviceHandlerFunction.load()) handler(control);
}

// The bits for all seven service states, so each change wakes the subscription. The created and
// deleted notifications belong to manager handles and are left out.
constexpr DWORD kEveryState = SERVICE_NOTIFY_STOPPED | SERVICE_NOTIFY_START_PENDING | SERVICE_NOTIFY_STOP_PENDING |
                              SERVICE_NOTIFY_RUNNING | SERVICE_NOTIFY_CONTINUE_PENDING |
                              SERVICE_NOTIFY_PAUSE_PENDING | SERVICE_NOTIFY_PAUSED;

// NotifyServiceStatusChangeW delivers by an asynchronous procedure call to the thread that armed
// it, so the subscription keeps a thread of its own in an alertable wait, with handles of its own:
// closing them is the only way to take back an armed notification before its buffer goes.
class WinSubscription final : public ServiceStatusSubscription {
public:
    // Takes over both native handles, but only if it completes: when it throws, no thread has run
    // and they still belong to the caller. The event is manual-reset, so a stop set before the
    // thread starts to wait is still seen.
    WinSubscription(SC_HANDLE manager, SC_HANDLE service, ServiceStatusCallback callback)
        : manager_(manager), service_(service), callback_(std::move(callback)),
          stop_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
        if (!stop_) throw std::system_error(static_cast<int>(GetLastError()), std::system_category());
        // Started last, in the body, because Watch uses the other members at once.
        thread_ = std::thread([this] { Watch(); });
    }

    // Waits until the thread has closed its handles and run a last queued notification, so no
    // callback comes after this returns. The callback runs on the thread joined here and therefore
    // must not destroy its own subscription.
    ~WinSubscription() override {
        SetEvent(stop_.Get());
        thread_.join();
    }

private:
    // Runs on the subscription's own thread, inside an alertable wait in Watch, so lastState_ and
    // failed_ need no lock. It is noexcept: an exception from the callback ends the process.
    static void CALLBACK OnNotify(PVOID parameter) noexcept {
        auto* notify = static_cast<SERVICE_NOTIFYW*>(parameter);
        auto* self = static_cast<WinSubscription*>(notify->pContext);
        // Recorded for Watch, which leaves its loop when it sees the flag. The status fields are
        // not read in that case.
        self->failed_ = notify->dwNotificationStatus != ERROR_SUCCESS;
        if (self->failed_) return;
        const SERVICE_STATUS_PROCESS& native = notify->ServiceStatus;
        const ServiceStatusProcess status{native.dwServiceType,      native.dwCurrentState,
                                          native.dwControlsAccepted, native.dwWin32ExitCode,
                                          native.dwServiceSpecificExitCode, native.dwCheckPoint,
                                          native.dwWaitHint,         native.dwProcessId,
                                          native.dwServiceFlags};
        // Arming again can report a state that was already delivered. Running, running, stopped
        // gives two callbacks, not three.
        if (status.currentState == self->lastState_) return;
        self->lastState_ = status.currentState;
        self->callback_(NotifyMaskOfState(status.currentState), status);
    }

    // Each notification is good for one delivery, so the loop arms, waits and arms again. `notify`
    // lives in this frame and Windows writes to it while it is armed, so the function may not
    // return before the service handle is closed and the queue is drained.
    void Watch() noexcept {
        SERVICE_NOTIFYW notify{};
        for (;;) {
            // Cleared each round, since the last delivery filled it in.
            notify = SERVICE_NOTIFYW{};
            notify.dwVersion = SERVICE_NOTIFY_STATUS_CHANGE;
            notify.pfnNotifyCallback = &WinSubscription::OnNotify;
            notify.pContext = this;
            // A failure here ends the watch early. The handles are then closed at once and the
            // destructor only has the join left to do.
            if (NotifyServiceStatusChangeW(service_, kEveryState, &notify) != ERROR_SUCCESS) break;
            // The notification runs as an APC inside this wait.
            const DWORD woken = WaitForSingleObjectEx(stop_.Get(), INFINITE, TRUE);
            // WAIT_IO_COMPLETION means that a notification ran and the next must be armed. Any
            // other result, such as the stop event being set, ends the watch.
            if (woken != WAIT_IO_COMPLETION || failed_) break;
        }
        // No notification is queued once the handle is closed; one queued before runs here.
        CloseServiceHandle(service_);
        // A zero sleep that is alertable: it does not pause, but lets a notification that is
        // already queued run while `notify` still exists.
        SleepEx(0, TRUE);
        CloseServiceHandle(manager_);
    }

    // Both handles are closed by Watch at its end, not by the destructor.
    SC_HANDLE manager_;
    SC_HANDLE service_;
    ServiceStatusCallback callback_;
    UniqueHandle stop_;
    // The last state passed to the callback. Service states start at 1, so 0 matches none and the
    // first notification gets through.
    std::uint32_t lastState_ = 0;
    bool failed_ = false;
    std::thread thread_;
};

}  // namespace

ServiceHandle::ServiceHandle() noexcept = default;
ServiceHandle::ServiceHandle(std::unique_ptr<ServiceHandleState> state) noexcept : state_(std::move(state)) {}
ServiceHandle::~ServiceHandle() { Close().ignore(); }  // a destructor has no one to tell
ServiceHandle::ServiceHandle(ServiceHandle&& other) noexcept = default;
// The handle held so far is closed first. Without the self-assignment test, assigning a handle to
// itself would close it.
ServiceHandle& ServiceHandle::operator=(ServiceHandle&& other) noexcept {
    if (this != &other) {
        Close().ignore();  // as in the destructor
        state_ = std::move(other.state_);
    }
    return *this;
}

bool ServiceHandle::IsOpen() const noexcept { return state_ != nullptr && state_->handle != nullptr; }

// The native handle is copied out before the state that holds it goes. Afterwards the object
// counts as closed even if the system call failed, so a second Close does nothing and reports
// success.
SystemError ServiceHandle::Close() noexcept {
    if (!IsOpen()) return kErrorSuccess;
    const SC_HANDLE handle = state_->handle;
    state_.reset();
    return CloseServiceHandle(handle) ? kErrorSuccess : LastError();
}

// On success the assignment closes whatever `manager` held before; on failure `manager` is left
// alone. The same goes for the service handle in the next two functions.
SystemError OpenServiceManager(std::uint32_t access, ServiceHandle& manager) {
    const SC_HANDLE handle = OpenSCManagerW(nullptr, nullptr, access);
    if (handle == nullptr) return LastError();
    manager = MakeHandle(handle);
    return kErrorSuccess;
}

SystemError OpenServiceHandle(const ServiceHandle& manager, std::string_view serviceName, std::uint32_t access,
                              ServiceHandle& service) {
    const SC_HANDLE handle = OpenServiceW(HandleOf(manager), ToUtf16(serviceName).c_str(), access);
    if (handle == nullptr) return LastError();
    // The name is kept with the handle because SubscribeServiceStatus opens the service again by
    // it.
    service = MakeHandle(handle, std::string(serviceName));
    return kErrorSuccess;
}

SystemError CreateServiceEntry(const ServiceHandle& manager, const ServiceCreation& creation, ServiceHandle& service) {
    const std::wstring name = ToUtf16(creation.serviceName);
    const std::wstring display = ToUtf16(creation.displayName);
    const std::wstring binary = ToUtf16(creation.binaryPathName);
    // The null arguments mean no load order group, no tag, no dependencies, and the LocalSystem
    // account without a password.
    const SC_HANDLE handle =
        CreateServiceW(HandleOf(manager), name.c_str(), display.c_str(), creation.desiredAccess, creation.serviceType,
                       creation.startType, creation.errorControl, binary.c_str(), nullptr, nullptr, nullptr, nullptr,
                       nullptr);
    if (handle == nullptr) return LastError();
    service = MakeHandle(handle, creation.serviceName);
    return kErrorSuccess;
}

SystemError SetServiceDescription(const ServiceHandle& service, std::string_view description) {
    std::wstring text = ToUtf16(description);
    // The structure wants a writable pointer, hence a local copy and data(). The copy must live
    // until the call returns.
    SERVICE_DESCRIPTIONW info{text.data()};
    return ChangeServiceConfig2W(HandleOf(service), SERVICE_CONFIG_DESCRIPTION, &info) ? kErrorSuccess : LastError();
}

SystemError SetServiceFailureActions(const ServiceHandle& service, const ServiceFailureActions& actions) {
    // These locals own the text and the action array that `info` points to, so they have to
    // outlive the call at the end.
    std::wstring rebootMessage = actions.rebootMessage ? ToUtf16(*actions.rebootMessage) : std::wstring();
    std::wstring command = actions.command ? ToUtf16(*actions.command) : std::wstring();
    std::vector<SC_ACTION> native;
    for (const ServiceAction& action : actions.actions) {
        native.push_back(SC_ACTION{static_cast<SC_ACTION_TYPE>(action.type), action.delayMilliseconds});
    }
    SERVICE_FAILURE_ACTIONSW info{};
    info.dwResetPeriod = actions.resetPeriodSeconds;
    // Null leaves the stored message as it is, so an unset optional must not be turned into a
    // pointer to empty text. The command below works the same way.
    info.lpRebootMsg = actions.rebootMessage ? rebootMessage.data() : nullptr;
    info.lpCommand = actions.command ? command.data() : nullptr;
    info.cActions = static_cast<DWORD>(native.size());
    info.lpsaActions = native.empty() ? nullptr : native.data();
    return ChangeServiceConfig2W(HandleOf(service), SERVICE_CONFIG_FAILURE_ACTIONS, &info) ? kErrorSuccess
                                                                                         : LastError();
}

SystemError QueryServiceConfiguration(const ServiceHandle& service, ServiceConfiguration& configuration) {
    std::vector<std::byte> buffer;
    const SystemError error = QueryIntoBuffer(
        [&](LPBYTE data, DWORD size, DWORD* needed) {
            return QueryServiceConfigW(HandleOf(service), reinterpret_cast<QUERY_SERVICE_CONFIGW*>(data), size,
                                       needed) != FALSE;
        },
        buffer);
    if (error != kErrorSuccess) return error;
    // The strings of the structure lie in the same buffer, so they are converted to copies before
    // the buffer goes out of scope.
    const auto* config = reinterpret_cast<const QUERY_SERVICE_CONFIGW*>(buffer.data());
    configuration.serviceType = config->dwServiceType;
    configuration.startType = config->dwStartType;
    configuration.errorControl = config->dwErrorControl;
    configuration.binaryPathName = Narrow(config->lpBinaryPathName);
    configuration.displayName = Narrow(config->lpDisplayName);
    return kErrorSuccess;
}

SystemError QueryServiceDescription(const ServiceHandle& service, std::string& description) {
    std::vector<std::byte> buffer;
    const SystemError error = QueryIntoBuffer(
        [&](LPBYTE data, DWORD size, DWORD* needed) {
            return QueryServiceConfig2W(HandleOf(service), SERVICE_CONFIG_DESCRIPTION, data, size, needed) != FALSE;
        },
        buffer);
    if (error != kErrorSuccess) return error;
    description = Narrow(reinterpret_cast<const SERVICE_DESCRIPTIONW*>(buffer.data())->lpDescription);
    return kErrorSuccess;
}

SystemError QueryServiceFailureActions(const ServiceHandle& service, ServiceFailureActionsRecord& actions) {
    std::vector<std::byte> buffer;
    const SystemError error = QueryIntoBuffer(
        [&](LPBYTE data, DWORD size, DWORD* needed) {
            return QueryServiceConfig2W(HandleOf(service), SERVICE_CONFIG_FAILURE_ACTIONS, data, size, needed) !=
                   FALSE;
        },
        buffer);
    if (error != kErrorSuccess) return error;
    const auto* info = reinterpret_cast<const SERVICE_FAILURE_ACTIONSW*>(buffer.data());
    actions.resetPeriodSeconds = info->dwResetPeriod;
    actions.rebootMessage = Narrow(info->lpRebootMsg);
    actions.command = Narrow(info->lpCommand);
    actions.actions.clear();
    // The array also lies inside `buffer`. The null test keeps a count without an array from being
    // followed.
    for (DWORD index = 0; index < info->cActions && info->lpsaActions != nullptr; ++index) {
        actions.actions.push_back(ServiceAction{static_cast<std::uint32_t>(info->lpsaActions[index].Type),
                                                info->lpsaActions[index].Delay});
    }
    return kErrorSuccess;
}

SystemError RequestServiceStart(const ServiceHandle& service, std::span<const std::string> arguments) {
    // All arguments are converted before a pointer is taken. Were both done in one loop, a growing
    // `wide` could move its strings and leave earlier pointers dangling.
    std::vector<std::wstring> wide;
    for (const std::string& argument : arguments) wide.push_back(ToUtf16(argument));
    std::vector<LPCWSTR> pointers;
    for (const std::wstring& argument : wide) pointers.push_back(argument.c_str());
    return StartServiceW(HandleOf(service), static_cast<DWORD>(pointers.size()),
                         pointers.empty() ? nullptr : pointers.data())
               ? kErrorSuccess
               : LastError();
}

SystemError SendServiceControl(const ServiceHandle& service, std::uint32_t control, ServiceStatus& status) {
    SERVICE_STATUS native{};
    const SystemError error = ControlService(HandleOf(service), control, &native) ? kErrorSuccess : LastError();
    // Filled in on failure too: ControlService supplies the status with some errors, and otherwise
    // the caller gets the zeros that `native` started with.
    status = ServiceStatus{native.dwServiceType,   native.dwCurrentState,
                           native.dwControlsAccepted, native.dwWin32ExitCode,
                           native.dwServiceSpecificExitCode, native.dwCheckPoint,
                           native.dwWaitHint};
    return error;
}

SystemError QueryServiceProcessStatus(const ServiceHandle& service, ServiceStatusProcess& status) {
    SERVICE_STATUS_PROCESS native{};
    DWORD needed = 0;
    // The structure has a fixed size, so one call is enough and `needed` is not looked at. On
    // failure `status` keeps its old contents.
    if (!QueryServiceStatusEx(HandleOf(service), SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&native),
                              sizeof native, &needed)) {
        return LastError();
    }
    status = ServiceStatusProcess{native.dwServiceType,      native.dwCurrentState,
                                  native.dwControlsAccepted, native.dwWin32ExitCode,
                                  native.dwServiceSpecificExitCode, native.dwCheckPoint,
                                  native.dwWaitHint,         native.dwProcessId,
                                  native.dwServiceFlags};
    return kErrorSuccess;
}

SystemError DeleteServiceEntry(const ServiceHandle& service) {
    return DeleteService(HandleOf(service)) ? kErrorSuccess : LastError();
}

SystemError RunServiceDispatcher(std::string_view serviceName, ServiceMainFunction serviceMain) {
    std::wstring name = ToUtf16(serviceName);
    // Stored before the dispatcher starts, since Windows may call the trampoline at once. The
    // dispatcher call returns only when the service has stopped or the connection failed, and the
    // slot is then cleared.
    serviceMainFunction = serviceMain;
    const SERVICE_TABLE_ENTRYW table[] = {{name.data(), &ServiceMainTrampoline}, {nullptr, nullptr}};
    const SystemError error = StartServiceCtrlDispatcherW(table) ? kErrorSuccess : LastError();
    serviceMainFunction = nullptr;
    return error;
}

SystemError RegisterServiceControlHandler(std::string_view serviceName, ServiceHandlerFunction handler,
                                          ServiceStatusHandle& handle) {
    // Stored before registering, because a control can arrive as soon as Windows knows the
    // trampoline.
    serviceHandlerFunction = handler;
    const SERVICE_STATUS_HANDLE native = RegisterServiceCtrlHandlerW(ToUtf16(serviceName).c_str(), &HandlerTrampoline);
    if (native == nullptr) return LastError();
    handle = reinterpret_cast<ServiceStatusHandle>(native);
    return kErrorSuccess;
}

SystemError ReportServiceStatus(ServiceStatusHandle handle, const ServiceStatus& status) {
    SERVICE_STATUS native{status.serviceType,      status.currentState, status.controlsAccepted,
                          status.win32ExitCode,    status.serviceSpecificExitCode,
                          status.checkPoint,       status.waitHint};
    return ::SetServiceStatus(reinterpret_cast<SERVICE_STATUS_HANDLE>(handle), &native) ? kErrorSuccess
                                                                                         : LastError();
}

SystemError SubscribeServiceStatus(const ServiceHandle& service, ServiceStatusCallback callback,
                                   std::unique_ptr<ServiceStatusSubscription>& subscription) {
    if (service.State() == nullptr || service.State()->handle == nullptr) return kErrorInvalidHandle;
    const SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (manager == nullptr) return LastError();
    // Opened anew by name with just the right to query status, because the subscription closes its
    // handles to end a notification and must not do that to the caller's.
    const SC_HANDLE own = OpenServiceW(manager, ToUtf16(service.State()->serviceName).c_str(), SERVICE_QUERY_STATUS);
    if (own == nullptr) {
        // Saved before the manager handle is closed, which could change the error code.
        const SystemError error = LastError();
        CloseServiceHandle(manager);
        return error;
    }
    try {
        // Once this succeeds, the subscription's thread closes both handles. If it throws, whether
        // for memory, the event or the thread, they are closed below instead, and each cause is
        // reported as the same error.
        subscription = std::make_unique<WinSubscription>(manager, own, std::move(callback));
    } catch (const std::exception&) {
        CloseServiceHandle(own);
        CloseServiceHandle(manager);
        return kErrorNotEnoughMemory;
    }
    return kErrorSuccess;
}

}  // namespace vdm::platform
