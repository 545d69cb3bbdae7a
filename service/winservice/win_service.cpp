/*
 * Drives the service's entry in the service control manager for the tool, and ties the running
 * process to the dispatcher. The tool's operations open their own handles and answer with a bool
 * that carries no reason. Parameters are stored before a start because ServiceMain reads them only
 * once, as the service comes up. On the service's side RunAsService hands the object to the host,
 * which calls Run for the work and OnStop or OnShutdown to end it.
 */
#include "service/winservice/win_service.h"

#include <algorithm>
#include <thread>

#include "platform/core/process.h"
#include "platform/core/system_error.h"
#include "service/errors.h"
#include "service/winservice/service_host.h"
#include "service/winservice/service_identity.h"
#include "service/winservice/service_parameters.h"

namespace vdm::service {

namespace {

using platform::kErrorServiceCannotAcceptControl;
using platform::kErrorServiceNotActive;
using platform::kErrorSuccess;
using platform::SystemError;

}  // namespace

// Asks for full access to both the manager and the service, so Exists, which rests on it, is also
// false when the caller lacks the rights.
bool CWinService::OpenService(platform::ServiceHandle& manager, platform::ServiceHandle& service) const {
    if (serviceName_.empty()) return false;
    if (platform::OpenServiceManager(platform::kScManagerAllAccess, manager) != kErrorSuccess) return false;
    return platform::OpenServiceHandle(manager, serviceName_, platform::kServiceAllAccess, service) == kErrorSuccess;
}

bool CWinService::Exists() const {
    platform::ServiceHandle manager;
    platform::ServiceHandle service;
    return OpenService(manager, service);
}

std::optional<platform::ServiceStatusProcess> CWinService::QueryStatus() const {
    platform::ServiceHandle manager;
    platform::ServiceHandle service;
    if (!OpenService(manager, service)) return std::nullopt;
    platform::ServiceStatusProcess status;
    if (platform::QueryServiceProcessStatus(service, status) != kErrorSuccess) return std::nullopt;
    return status;
}

bool CWinService::Install(const std::string& parameters) {
    if (serviceName_.empty()) return false;
    // An existing service is left as it is: no new parameters and no start.
    if (Exists()) return true;
    {
        platform::ServiceHandle manager;
        if (platform::OpenServiceManager(platform::kScManagerAllAccess, manager) != kErrorSuccess) return false;
        const platform::ServiceCreation creation{
            .serviceName = serviceName_,
            .displayName = displayName_,
            .desiredAccess = platform::kServiceAllAccess,
            .serviceType = platform::kServiceWin32OwnProcess,
            .startType = platform::kServiceAutoStart,
            .errorControl = platform::kServiceErrorNormal,
            .binaryPathName = ServiceBinaryPath(),
        };
        platform::ServiceHandle service;
        if (platform::CreateServiceEntry(manager, creation, service) != kErrorSuccess) return false;
        // Neither result is checked: the service works without them.
        platform::SetServiceFailureActions(
            service, platform::ServiceFailureActions{failureActions_.resetPeriodSeconds, failureActions_.rebootMessage,
                                                     failureActions_.command, failureActions_.actions})
            .ignore();
        if (!description_.empty()) platform::SetServiceDescription(service, description_).ignore();
    }
    // The service's registry key is there only once the entry is created, and the first run reads
    // the value, so the write belongs between the two.
    if (!parameters.empty()) WriteStoredParameters(serviceName_, parameters);
    return Start("");
}

// True means the status could be read after the request, not that the service has reached running.
// An empty text keeps the stored parameters.
bool CWinService::Start(const std::string& parameters) {
    if (!Exists()) return false;
    platform::ServiceHandle manager;
    platform::ServiceHandle service;
    if (!OpenService(manager, service)) return false;
    if (!parameters.empty()) WriteStoredParameters(serviceName_, parameters);
    // Whatever the answer (a running service counts as started), the status query decides.
    platform::RequestServiceStart(service).ignore();
    platform::ServiceStatusProcess status;
    return platform::QueryServiceProcessStatus(service, status) == kErrorSuccess;
}

bool CWinService::Stop() {
    if (!Exists()) return false;
    platform::ServiceHandle manager;
    platform::ServiceHandle service;
    if (!OpenService(manager, service)) return false;
    platform::ServiceStatusProcess status;
    if (platform::QueryServiceProcessStatus(service, status) != kErrorSuccess) return false;
    // Stopped, paused and pending states all count as done here: no control is sent and nothing is
    // waited for.
    if (status.currentState != platform::kServiceRunning) return true;

    platform::ServiceStatus controlled;
    const SystemError sent = platform::SendServiceControl(service, platform::kServiceControlStop, controlled);
    // A service that ended or began stopping on its own between the query and the control is
    // stopping all the same: wait for it like for one stopped by us.
    if (sent == kErrorServiceNotActive) return true;
    if (sent != kErrorSuccess && sent != kErrorServiceCannotAcceptControl) return false;
    if (sent == kErrorServiceCannotAcceptControl) {
        // The refusal does not tell the state behind it, so the state is read again: stopped is
        // done, stop pending goes on to the wait, anything else fails.
        if (platform::QueryServiceProcessStatus(service, status) != kErrorSuccess) return false;
        if (status.currentState == platform::kServiceStopped) return true;
        if (status.currentState != platform::kServiceStopPending) return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + kStopWaitLimit;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        const std::chrono::milliseconds hint(status.waitHint);
        // Sleeps for the service's own hint, but at least the minimum and at most the time left:
        // with 1200 ms left a hint of 3000 sleeps 1200, and one last query follows.
        std::this_thread::sleep_for(std::min(std::max(hint, kStopMinimumSleep), left));
        if (platform::QueryServiceProcessStatus(service, status) != kErrorSuccess) return false;
        if (status.currentState == platform::kServiceStopped) return true;
    }
}

bool CWinService::Uninstall() {
    // This answer is not used, since Stop is false for an absent service too. Exists settles that,
    // and the second Stop must succeed before the entry is deleted.
    Stop();
    if (!Exists()) return false;
    if (!Stop()) return false;
    platform::ServiceHandle manager;
    platform::ServiceHandle service;
    if (!OpenService(manager, service)) return false;
    return platform::DeleteServiceEntry(service) == kErrorSuccess;
}

// A running service is stopped and started again because a run takes its parameters only at its
// start. The result tells whether the service exists, not whether the restart worked; an empty
// text deletes the stored value.
bool CWinService::SetParameters(const std::string& parameters) {
    const std::optional<platform::ServiceStatusProcess> status = QueryStatus();
    const bool wasRunning = status && status->currentState == platform::kServiceRunning;
    if (wasRunning) Stop();
    const bool exists = Exists();
    if (exists) WriteStoredParameters(serviceName_, parameters);
    if (wasRunning) Start("");
    return exists;
}

bool CWinService::RunAsService() {
    if (serviceName_.empty()) return false;
    // Must precede the dispatcher: without the pointer ServiceMain would report "running" and then
    // "stopped" with no work done.
    SetCurrentService(this);
    // An own-process service may leave its name out of the dispatch table.
    const platform::SystemError error = platform::RunServiceDispatcher("", &ServiceMain);
    // Cleared so that the host keeps no pointer to an object that may end after this call.
    SetCurrentService(nullptr);
    return error == kErrorSuccess;
}

CProcessWinService::CProcessWinService(platform::ManualResetEvent& stopEvent, std::string_view engineLibraryFile,
                                       ProgramEntryFunction programEntry)
    : stopEvent_(stopEvent), engineLibraryFile_(engineLibraryFile), programEntry_(std::move(programEntry)) {
    serviceName_ = kServiceName;
    displayName_ = kServiceDisplayName;
    description_ = kServiceDescription;
    // No command goes with the actions, as each of the three is a restart.
    failureActions_ = FailureActionsSettings{kFailureResetPeriodSeconds, std::string(kFailureRebootMessage),
                                             std::nullopt, kFailureActions};
}

// Called by the control handler after "stop pending" is reported. It only signals and does not
// wait; ServiceMain reports "stopped" when Run returns, which is the state Stop polls for.
void CProcessWinService::OnStop() {
    if (!stopEvent_.Set()) throw EventError("Cannot open set event", platform::LastSystemError());
}

void CProcessWinService::OnShutdown() {
    if (!stopEvent_.Set()) throw EventError("Cannot open set event", platform::LastSystemError());
}

int CProcessWinService::Run(std::span<const std::string> arguments) {
    // Without a program entry Run returns 0 at once and the host goes on to "stopped".
    return programEntry_ ? programEntry_(arguments, engineLibraryFile_) : 0;
}

}  // namespace vdm::service
