/*
 * Carries one service run between the service control manager and the service object. ServiceMain
 * and ServiceControlHandler run on different threads and meet in the single HostState, whose mutex
 * covers each status change together with its report, and in the atomic pointer to the current
 * service. A stop control only reports "stop pending" and tells the object; "stopped" is reported
 * by ServiceMain after Run has returned.
 */
#include "service/winservice/service_host.h"

#include <atomic>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <vector>

#include "platform/core/process.h"
#include "platform/services/service_control.h"
#include "platform/core/system_error.h"
#include "service/winservice/service_parameters.h"
#include "service/winservice/win_service.h"

namespace vdm::service {

namespace {

constexpr std::uint32_t kStartWaitHintMs = 3000;
// Start pending reports 0 instead of this mask, so the manager delivers no stop before the service
// is up.
constexpr std::uint32_t kAcceptedWhileUp = platform::kServiceAcceptStop | platform::kServiceAcceptShutdown;

// The status record and everything reported with it; one lock guards each update and its report,
// which come from the service main's thread and the dispatcher's.
struct HostState {
    std::mutex mutex;
    platform::ServiceStatus status;
    platform::ServiceStatusHandle handle = nullptr;
    std::uint32_t checkpoint = 1;  // the next checkpoint; never reset
    std::vector<std::string> arguments;
};

HostState& Host() {
    static HostState state;
    return state;
}

std::atomic<CWinService*> currentService{nullptr};

// The caller holds the lock.
std::uint32_t NextCheckpoint(HostState& host) { return host.checkpoint++; }

// A report the manager refuses leaves nothing to do: the next one tells the state again.
void ReportLocked(HostState& host) { platform::ReportServiceStatus(host.handle, host.status).ignore(); }

// Checkpoints count up only in pending states: the start report takes 1, "running" carries 0, and
// a following stop report takes 2 if no other control took a number in between.
void Report(std::uint32_t state, std::uint32_t accepted, std::uint32_t waitHint, bool withCheckpoint) {
    HostState& host = Host();
    std::lock_guard lock(host.mutex);
    host.status.serviceType = platform::kServiceWin32OwnProcess;
    host.status.currentState = state;
    host.status.controlsAccepted = accepted;
    host.status.win32ExitCode = 0;
    host.status.serviceSpecificExitCode = 0;
    host.status.waitHint = waitHint;
    host.status.checkPoint = withCheckpoint ? NextCheckpoint(host) : 0;
    ReportLocked(host);
}

// The executable's folder: the module path cut at its last separator.
void EnterExecutableFolder() {
    // The error code overload keeps a failed change from throwing; the service then goes on in the
    // folder it was started in.
    std::error_code ignored;
    std::filesystem::current_path(platform::ExecutablePath().parent_path(), ignored);
}

}  // namespace

void SetCurrentService(CWinService* service) noexcept { currentService = service; }

void ServiceMain(std::span<const std::string> arguments) {
    HostState& host = Host();
    const std::string name = arguments.empty() ? std::string() : arguments.front();
    {
        // Registration fills in the handle, so the lock is held across it: a control that arrives
        // at once waits until there is a handle to report with.
        std::lock_guard lock(host.mutex);
        host.status = platform::ServiceStatus{};
        if (platform::RegisterServiceControlHandler(name, &ServiceControlHandler, host.handle) !=
            platform::kErrorSuccess) {
            return;
        }
    }
    Report(platform::kServiceStartPending, 0, kStartWaitHintMs, true);
    EnterExecutableFolder();

    CWinService* service = currentService.load();
    const std::string stored = service != nullptr ? ReadStoredParameters(service->ServiceName()) : std::string();
    // With the argument "svc" and the stored text "-vv " the words are "svc" and "-vv".
    std::vector<std::string> words = SplitServiceCommandLine(ServiceCommandLine(arguments, stored));
    {
        std::lock_guard lock(host.mutex);
        host.arguments = std::move(words);
    }

    Report(platform::kServiceRunning, kAcceptedWhileUp, 0, false);
    // The words stay unchanged until the service main frees them below.
    if (service != nullptr) service->Run(host.arguments);
    Report(platform::kServiceStopped, kAcceptedWhileUp, 0, false);

    // The words may go only after Run has returned, since it was given a span over them and not a
    // copy.
    std::lock_guard lock(host.mutex);
    host.arguments.clear();
    host.arguments.shrink_to_fit();
}

void ServiceControlHandler(std::uint32_t control) {
    HostState& host = Host();
    CWinService* service = currentService.load();
    switch (control) {
        case platform::kServiceControlStop:
        case platform::kServiceControlShutdown: {
            {
                // The lock ends before the object is called, so ServiceMain can report "stopped"
                // as soon as Run returns, even while OnStop is still busy.
                std::lock_guard lock(host.mutex);
                host.status.currentState = platform::kServiceStopPending;
                host.status.waitHint = 0;
                host.status.checkPoint = NextCheckpoint(host);
                host.status.controlsAccepted = kAcceptedWhileUp;
                host.status.win32ExitCode = 0;
                ReportLocked(host);
            }
            if (service == nullptr) return;
            if (control == platform::kServiceControlStop) {
                service->OnStop();
            } else {
                service->OnShutdown();
            }
            return;
        }
        case platform::kServiceControlPause:
            if (service != nullptr) service->OnPause();
            return;
        case platform::kServiceControlContinue:
            if (service != nullptr) service->OnContinue();
            return;
        default: {
            std::lock_guard lock(host.mutex);
            // Other controls, such as an interrogation, repeat the present state. Running and
            // stopped carry checkpoint 0; other states take a fresh number, which shows the
            // manager progress.
            const std::uint32_t state = host.status.currentState;
            host.status.waitHint = 0;
            host.status.win32ExitCode = 0;
            host.status.controlsAccepted = state == platform::kServiceStartPending ? 0 : kAcceptedWhileUp;
            host.status.checkPoint =
                state == platform::kServiceRunning || state == platform::kServiceStopped ? 0 : NextCheckpoint(host);
            ReportLocked(host);
            return;
        }
    }
}

}  // namespace vdm::service
