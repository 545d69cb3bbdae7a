// The service control manager: creating, configuring, starting, stopping, querying and deleting
// services; the service process's side (the dispatcher, the control handler, status reports); and
// subscriptions to a service's status changes. Each call mirrors one Win32 call and returns its
// Windows error code as a SystemError (success: kErrorSuccess) on every target; texts are UTF-8.
//
// Windows calls its service control manager. Linux has a stand-in of its own: service records in
// the registry store under SYSTEM\CurrentControlSet\Services\<name>, and per running service a
// supervisor process (vdm-svchost, beside the calling program) that starts the registered command
// line, passes controls to the service's dispatcher over a Unix socket under
// <root>/run/vdm/services/, publishes its status and restarts it by its failure actions. Only root
// may create, change, start, stop or delete a service there; anyone may query and subscribe.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/system_error.h"

namespace vdm::platform {

// Error codes of the service calls that system_error.h does not list.
inline constexpr std::int32_t kErrorInvalidName = 123;
inline constexpr std::int32_t kErrorServiceNotInExe = 1083;

// Access rights of the manager.
inline constexpr std::uint32_t kScManagerConnect = 0x0001;
inline constexpr std::uint32_t kScManagerCreateService = 0x0002;
inline constexpr std::uint32_t kScManagerEnumerateService = 0x0004;
inline constexpr std::uint32_t kScManagerLock = 0x0008;
inline constexpr std::uint32_t kScManagerQueryLockStatus = 0x0010;
inline constexpr std::uint32_t kScManagerModifyBootConfig = 0x0020;
inline constexpr std::uint32_t kScManagerAllAccess = 0x000F003F;

// Access rights of a service.
inline constexpr std::uint32_t kServiceQueryConfig = 0x0001;
inline constexpr std::uint32_t kServiceChangeConfig = 0x0002;
inline constexpr std::uint32_t kServiceQueryStatus = 0x0004;
inline constexpr std::uint32_t kServiceEnumerateDependents = 0x0008;
inline constexpr std::uint32_t kServiceStart = 0x0010;
inline constexpr std::uint32_t kServiceStop = 0x0020;
inline constexpr std::uint32_t kServicePauseContinue = 0x0040;
inline constexpr std::uint32_t kServiceInterrogate = 0x0080;
inline constexpr std::uint32_t kServiceUserDefinedControl = 0x0100;
inline constexpr std::uint32_t kServiceDelete = 0x00010000;
inline constexpr std::uint32_t kServiceReadControl = 0x00020000;
inline constexpr std::uint32_t kServiceAllAccess = 0x000F01FF;

// Service types, start types, error controls.
inline constexpr std::uint32_t kServiceWin32OwnProcess = 0x10;
inline constexpr std::uint32_t kServiceAutoStart = 2;
inline constexpr std::uint32_t kServiceDemandStart = 3;
inline constexpr std::uint32_t kServiceDisabled = 4;
inline constexpr std::uint32_t kServiceErrorIgnore = 0;
inline constexpr std::uint32_t kServiceErrorNormal = 1;

// Current states.
inline constexpr std::uint32_t kServiceStopped = 1;
inline constexpr std::uint32_t kServiceStartPending = 2;
inline constexpr std::uint32_t kServiceStopPending = 3;
inline constexpr std::uint32_t kServiceRunning = 4;
inline constexpr std::uint32_t kServiceContinuePending = 5;
inline constexpr std::uint32_t kServicePausePending = 6;
inline constexpr std::uint32_t kServicePaused = 7;

// Controls.
inline constexpr std::uint32_t kServiceControlStop = 1;
inline constexpr std::uint32_t kServiceControlPause = 2;
inline constexpr std::uint32_t kServiceControlContinue = 3;
inline constexpr std::uint32_t kServiceControlInterrogate = 4;
inline constexpr std::uint32_t kServiceControlShutdown = 5;

// Controls accepted.
inline constexpr std::uint32_t kServiceAcceptStop = 0x1;
inline constexpr std::uint32_t kServiceAcceptPauseContinue = 0x2;
inline constexpr std::uint32_t kServiceAcceptShutdown = 0x4;

// Status-change notification masks: one bit per state, 1 << (state - 1).
inline constexpr std::uint32_t kServiceNotifyStopped = 0x01;
inline constexpr std::uint32_t kServiceNotifyStartPending = 0x02;
inline constexpr std::uint32_t kServiceNotifyStopPending = 0x04;
inline constexpr std::uint32_t kServiceNotifyRunning = 0x08;
inline constexpr std::uint32_t kServiceNotifyContinuePending = 0x10;
inline constexpr std::uint32_t kServiceNotifyPausePending = 0x20;
inline constexpr std::uint32_t kServiceNotifyPaused = 0x40;
constexpr std::uint32_t NotifyMaskOfState(std::uint32_t state) {
    return state >= kServiceStopped && state <= kServicePaused ? 1U << (state - 1) : 0;
}

// Failure action types.
inline constexpr std::uint32_t kScActionNone = 0;
inline constexpr std::uint32_t kScActionRestart = 1;
inline constexpr std::uint32_t kScActionReboot = 2;
inline constexpr std::uint32_t kScActionRunCommand = 3;

// SERVICE_STATUS.
struct ServiceStatus {
    std::uint32_t serviceType = 0;
    std::uint32_t currentState = 0;
    std::uint32_t controlsAccepted = 0;
    std::uint32_t win32ExitCode = 0;
    std::uint32_t serviceSpecificExitCode = 0;
    std::uint32_t checkPoint = 0;
    std::uint32_t waitHint = 0;
    friend bool operator==(const ServiceStatus&, const ServiceStatus&) = default;
};

// SERVICE_STATUS_PROCESS.
struct ServiceStatusProcess {
    std::uint32_t serviceType = 0;
    std::uint32_t currentState = 0;
    std::uint32_t controlsAccepted = 0;
    std::uint32_t win32ExitCode = 0;
    std::uint32_t serviceSpecificExitCode = 0;
    std::uint32_t checkPoint = 0;
    std::uint32_t waitHint = 0;
    std::uint32_t processId = 0;
    std::uint32_t serviceFlags = 0;
    friend bool operator==(const ServiceStatusProcess&, const ServiceStatusProcess&) = default;
};

// SC_ACTION.
struct ServiceAction {
    std::uint32_t type = kScActionNone;
    std::uint32_t delayMilliseconds = 0;
    friend bool operator==(const ServiceAction&, const ServiceAction&) = default;
};

// SERVICE_FAILURE_ACTIONS. A text left empty (nothing) keeps what is configured; an empty text
// removes it.
struct ServiceFailureActions {
    std::uint32_t resetPeriodSeconds = 0;
    std::optional<std::string> rebootMessage;
    std::optional<std::string> command;
    std::span<const ServiceAction> actions;
};

// CreateServiceW's settings (no load-order group, tag, dependencies, account or password: the
// default account).
struct ServiceCreation {
    std::string serviceName;
    std::string displayName;
    std::uint32_t desiredAccess = kServiceAllAccess;
    std::uint32_t serviceType = kServiceWin32OwnProcess;
    std::uint32_t startType = kServiceDemandStart;
    std::uint32_t errorControl = kServiceErrorNormal;
    std::string binaryPathName;
};

// QueryServiceConfigW and QueryServiceConfig2W, the parts this system sets.
struct ServiceConfiguration {
    std::uint32_t serviceType = 0;
    std::uint32_t startType = 0;
    std::uint32_t errorControl = 0;
    std::string binaryPathName;
    std::string displayName;
};
struct ServiceFailureActionsRecord {
    std::uint32_t resetPeriodSeconds = 0;
    std::string rebootMessage;
    std::string command;
    std::vector<ServiceAction> actions;
};

struct ServiceHandleState;

// Owns one handle of the manager or of a service (SC_HANDLE); closed by CloseServiceHandle when it
// goes. A handle may be used from several threads at once.
class ServiceHandle {
public:
    ServiceHandle() noexcept;
    ~ServiceHandle();
    ServiceHandle(ServiceHandle&& other) noexcept;
    ServiceHandle& operator=(ServiceHandle&& other) noexcept;
    ServiceHandle(const ServiceHandle&) = delete;
    ServiceHandle& operator=(const ServiceHandle&) = delete;

    bool IsOpen() const noexcept;
    // CloseServiceHandle; a closed handle succeeds.
    SystemError Close() noexcept;

    ServiceHandleState* State() const noexcept { return state_.get(); }
    explicit ServiceHandle(std::unique_ptr<ServiceHandleState> state) noexcept;

private:
    std::unique_ptr<ServiceHandleState> state_;
};

// OpenSCManagerW on the local machine's active database.
SystemError OpenServiceManager(std::uint32_t access, ServiceHandle& manager);
// OpenServiceW.
SystemError OpenServiceHandle(const ServiceHandle& manager, std::string_view serviceName, std::uint32_t access,
                              ServiceHandle& service);
// CreateServiceW.
SystemError CreateServiceEntry(const ServiceHandle& manager, const ServiceCreation& creation, ServiceHandle& service);
// ChangeServiceConfig2W with SERVICE_CONFIG_DESCRIPTION.
SystemError SetServiceDescription(const ServiceHandle& service, std::string_view description);
// ChangeServiceConfig2W with SERVICE_CONFIG_FAILURE_ACTIONS.
SystemError SetServiceFailureActions(const ServiceHandle& service, const ServiceFailureActions& actions);
// QueryServiceConfigW.
SystemError QueryServiceConfiguration(const ServiceHandle& service, ServiceConfiguration& configuration);
// QueryServiceConfig2W with SERVICE_CONFIG_DESCRIPTION (empty when none is set).
SystemError QueryServiceDescription(const ServiceHandle& service, std::string& description);
// QueryServiceConfig2W with SERVICE_CONFIG_FAILURE_ACTIONS.
SystemError QueryServiceFailureActions(const ServiceHandle& service, ServiceFailureActionsRecord& actions);
// StartServiceW: returns once the service's process has connected its dispatcher and the
// service's main function was called (kErrorServiceRequestTimeout when it does not in time).
SystemError RequestServiceStart(const ServiceHandle& service, std::span<const std::string> arguments = {});
// ControlService: `status` receives the service's latest status, also with kErrorServiceNotActive
// and kErrorServiceCannotAcceptControl.
SystemError SendServiceControl(const ServiceHandle& service, std::uint32_t control, ServiceStatus& status);
// QueryServiceStatusEx with SC_STATUS_PROCESS_INFO.
SystemError QueryServiceProcessStatus(const ServiceHandle& service, ServiceStatusProcess& status);
// DeleteService: a running service is marked and goes when it stops.
SystemError DeleteServiceEntry(const ServiceHandle& service);

// The service process's side. Functions are called on threads of the dispatcher; they must not
// let exceptions escape (the process ends if they do).
using ServiceMainFunction = void (*)(std::span<const std::string> arguments);
using ServiceHandlerFunction = void (*)(std::uint32_t control);
struct ServiceStatusTarget;
using ServiceStatusHandle = ServiceStatusTarget*;

// StartServiceCtrlDispatcherW with a one-entry table (`serviceName` may be empty for a service
// that runs in a process of its own) and its terminating entry. Blocks until the service has
// reported stopped; calls `serviceMain` on a thread of its own with the service's arguments (the
// first is the service's name). Fails with kErrorFailedServiceControllerConnect when the process
// was not started by the service control manager.
SystemError RunServiceDispatcher(std::string_view serviceName, ServiceMainFunction serviceMain);
// RegisterServiceCtrlHandlerW: `handler` receives each control code on the dispatcher's thread.
SystemError RegisterServiceControlHandler(std::string_view serviceName, ServiceHandlerFunction handler,
                                          ServiceStatusHandle& handle);
// SetServiceStatus.
SystemError ReportServiceStatus(ServiceStatusHandle handle, const ServiceStatus& status);

// Status-change notifications of one service: SERVICE_NOTIFY_STATUS_CHANGE for every state,
// re-armed after each notification. The callback runs on a thread of the subscription with the
// notification mask of the new state and the status; notifications come in the order the states
// were reached, never twice in a row for the same state (a state held in between by the service
// may be passed over when it changes faster than notifications are delivered). Whether the
// current state comes first, right after subscribing, is the system's choice: the Linux stand-in
// always sends it. Destroying the subscription unsubscribes and waits for a callback in progress;
// the callback must not destroy its own subscription.
class ServiceStatusSubscription {
public:
    virtual ~ServiceStatusSubscription() = default;
};
using ServiceStatusCallback = std::function<void(std::uint32_t notifyMask, const ServiceStatusProcess& status)>;
// `service` needs kServiceQueryStatus; the subscription does not use it after the call returns.
SystemError SubscribeServiceStatus(const ServiceHandle& service, ServiceStatusCallback callback,
                                   std::unique_ptr<ServiceStatusSubscription>& subscription);

}  // namespace vdm::platform
