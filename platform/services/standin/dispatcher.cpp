// The service process's side of the Linux service control stand-in: the dispatcher connects to the
// supervisor that started the process (proving it with the token the supervisor gave it), runs the
// service's main function on a thread of its own, calls the control handler for each control and
// passes the status reports on.
#include <poll.h>

#include <atomic>
#include <mutex>
#include "platform/core/thread_start.h"

#include "platform/core/environment.h"
#include "platform/core/event.h"
#include "platform/services/service_control.h"
#include "platform/services/standin/protocol.h"
#include "platform/core/system_error.h"

namespace vdm::platform {

using namespace service_stand_in;

// The connection of the running dispatcher: what a status handle stands for.
struct ServiceStatusTarget {
    UniqueFd socket;
    std::mutex sendMutex;  // reports come from the service's threads and the handler's
    std::atomic<ServiceHandlerFunction> handler{nullptr};
    std::atomic<bool> reportedStopped{false};
    ManualResetEvent finished;  // the service reported stopped, or its main function returned
};

namespace {

std::atomic<ServiceStatusTarget*> runningDispatcher{nullptr};

}  // namespace

SystemError RunServiceDispatcher(std::string_view /*serviceName*/, ServiceMainFunction serviceMain) {
    // Without the supervisor's variables this process was not started as a service.
    const std::optional<std::string> service = GetEnv(kServiceNameVariable);
    const std::optional<std::string> token = GetEnv(kServiceTokenVariable);
    if (!service || !token || serviceMain == nullptr) return kErrorFailedServiceControllerConnect;

    ServiceStatusTarget target;
    target.socket = ConnectTo(ServiceRunFolder(*service) / kSocketFile);
    if (!target.socket || !SendMessage(target.socket.Get(), Message{MessageKind::hello, 0, {}, {*token}})) {
        return kErrorFailedServiceControllerConnect;
    }
    Message start;
    if (ReceiveMessage(target.socket.Get(), start, kServiceConnectLimit) != ReceiveResult::message ||
        start.kind != MessageKind::startService) {
        return kErrorFailedServiceControllerConnect;
    }
    // The token is spent; the service's own children do not need it.
    UnsetEnv(kServiceTokenVariable);
    ServiceStatusTarget* expected = nullptr;
    if (!runningDispatcher.compare_exchange_strong(expected, &target)) return kErrorServiceAlreadyRunning;

    Thread serviceThread([&target, serviceMain, arguments = std::move(start.texts)] {
        serviceMain(arguments);
        target.finished.Set();
    });

    // Controls are handled here, on the thread that called the dispatcher, one at a time.
    for (;;) {
        Message message;
        const ReceiveResult result =
            ReceiveMessage(target.socket.Get(), message, std::nullopt, target.finished.Native());
        if (result == ReceiveResult::cancelled) break;
        if (result != ReceiveResult::message) {
            // The supervisor is gone and nothing would stop the service any more: shut it down.
            if (!target.reportedStopped) {
                if (const ServiceHandlerFunction handler = target.handler.load()) handler(kServiceControlShutdown);
            }
            break;
        }
        if (message.kind != MessageKind::control) continue;
        if (const ServiceHandlerFunction handler = target.handler.load()) handler(message.code);
        std::lock_guard lock(target.sendMutex);
        SendMessage(target.socket.Get(), Message{MessageKind::controlDone, message.code, {}, {}});
    }
    // Its last steps after the stopped report still use what this function owns.
    serviceThread.Join();
    runningDispatcher = nullptr;
    return kErrorSuccess;
}

SystemError RegisterServiceControlHandler(std::string_view /*serviceName*/, ServiceHandlerFunction handler,
                                          ServiceStatusHandle& handle) {
    ServiceStatusTarget* target = runningDispatcher.load();
    if (target == nullptr) return kErrorServiceNotInExe;
    target->handler = handler;
    handle = target;
    return kErrorSuccess;
}

SystemError ReportServiceStatus(ServiceStatusHandle handle, const ServiceStatus& status) {
    if (handle == nullptr || handle != runningDispatcher.load()) return kErrorInvalidHandle;
    if (status.currentState < kServiceStopped || status.currentState > kServicePaused) return kErrorInvalidData;
    ServiceStatusProcess report{status.serviceType,   status.currentState, status.controlsAccepted,
                                status.win32ExitCode, status.serviceSpecificExitCode,
                                status.checkPoint,    status.waitHint,     0,
                                0};
    {
        std::lock_guard lock(handle->sendMutex);
        if (!SendMessage(handle->socket.Get(), Message{MessageKind::statusReport, 0, report, {}})) {
            return kErrorBrokenPipe;
        }
    }
    if (status.currentState == kServiceStopped) {
        handle->reportedStopped = true;
        handle->finished.Set();
    }
    return kErrorSuccess;
}

}  // namespace vdm::platform
