// vdm_service_probe: asks the service control manager about the processing service, the way
// another program (the manager, an administrator's tool) would, and prints what it got, one
// "name=value" per line. The tests run it as other users and under wine.
//   query                 state=, exit=, pid= of a status query
//   config                the service's configuration, description and failure actions
//   start                 error= of a start request
//   control CODE          error= and state= of a control
//   watch MS              subscribes, prints "notify=<mask> state=<state>" for each notification
//                         during MS milliseconds
//   open-manager MASK     error= of opening the manager with that access (hexadecimal)
//   raw-control CODE      Linux: sends the control straight to the supervisor's socket, past the
//                         client's own checks, and prints the supervisor's error=
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/services/service_control.h"
#include "platform/core/system_error.h"
#include "service/winservice/service_identity.h"

#ifndef _WIN32
#include "platform/services/standin/protocol.h"
#endif

namespace {

using namespace vdm::platform;

void Print(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

// Opens the manager and the service with `access`; prints error= and returns false on failure.
bool Open(std::uint32_t access, ServiceHandle& manager, ServiceHandle& service) {
    SystemError error = OpenServiceManager(kScManagerConnect, manager);
    if (error == kErrorSuccess) error = OpenServiceHandle(manager, vdm::service::kServiceName, access, service);
    if (error != kErrorSuccess) Print("error=" + std::to_string(error.code()));
    return error == kErrorSuccess;
}

int Query() {
    ServiceHandle manager;
    ServiceHandle service;
    if (!Open(kServiceQueryStatus, manager, service)) return 1;
    ServiceStatusProcess status;
    if (const SystemError error = QueryServiceProcessStatus(service, status); error != kErrorSuccess) {
        Print("error=" + std::to_string(error.code()));
        return 1;
    }
    Print("state=" + std::to_string(status.currentState));
    Print("exit=" + std::to_string(status.win32ExitCode));
    Print("pid=" + std::to_string(status.processId));
    return 0;
}

int Config() {
    ServiceHandle manager;
    ServiceHandle service;
    if (!Open(kServiceQueryConfig, manager, service)) return 1;
    ServiceConfiguration configuration;
    std::string description;
    ServiceFailureActionsRecord actions;
    if (const SystemError error = QueryServiceConfiguration(service, configuration); error != kErrorSuccess) {
        Print("error=" + std::to_string(error.code()));
        return 1;
    }
    Print("type=" + std::to_string(configuration.serviceType));
    Print("start=" + std::to_string(configuration.startType));
    Print("errorcontrol=" + std::to_string(configuration.errorControl));
    Print("binary=" + configuration.binaryPathName);
    Print("display=" + configuration.displayName);
    if (QueryServiceDescription(service, description) == kErrorSuccess) Print("description=" + description);
    if (QueryServiceFailureActions(service, actions) == kErrorSuccess) {
        Print("reset=" + std::to_string(actions.resetPeriodSeconds));
        Print("reboot=" + actions.rebootMessage);
        Print("command=" + actions.command);
        for (const ServiceAction& action : actions.actions) {
            Print("action=" + std::to_string(action.type) + "/" + std::to_string(action.delayMilliseconds));
        }
    }
    return 0;
}

int Start() {
    ServiceHandle manager;
    ServiceHandle service;
    if (!Open(kServiceStart | kServiceQueryStatus, manager, service)) return 1;
    Print("error=" + std::to_string(RequestServiceStart(service).code()));
    return 0;
}

int Control(std::uint32_t control) {
    ServiceHandle manager;
    ServiceHandle service;
    const std::uint32_t right = control == kServiceControlInterrogate ? kServiceInterrogate : kServiceStop;
    if (!Open(right, manager, service)) return 1;
    ServiceStatus status;
    Print("error=" + std::to_string(SendServiceControl(service, control, status).code()));
    Print("state=" + std::to_string(status.currentState));
    return 0;
}

int Watch(int milliseconds) {
    ServiceHandle manager;
    ServiceHandle service;
    if (!Open(kServiceQueryStatus, manager, service)) return 1;
    std::mutex mutex;
    std::unique_ptr<ServiceStatusSubscription> subscription;
    const SystemError error = SubscribeServiceStatus(
        service,
        [&mutex](std::uint32_t mask, const ServiceStatusProcess& status) {
            std::lock_guard lock(mutex);
            Print("notify=" + std::to_string(mask) + " state=" + std::to_string(status.currentState));
        },
        subscription);
    if (error != kErrorSuccess) {
        Print("error=" + std::to_string(error.code()));
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    subscription.reset();
    return 0;
}

int OpenManager(std::uint32_t access) {
    ServiceHandle manager;
    Print("error=" + std::to_string(OpenServiceManager(access, manager).code()));
    return 0;
}

#ifndef _WIN32
int RawControl(std::uint32_t control) {
    using namespace vdm::platform::service_stand_in;
    const UniqueFd socket = ConnectTo(ServiceRunFolder(vdm::service::kServiceName) / kSocketFile);
    if (!socket || !SendMessage(socket.Get(), Message{MessageKind::control, control, {}, {}})) {
        Print("error=not-connected");
        return 1;
    }
    Message reply;
    if (ReceiveMessage(socket.Get(), reply, std::chrono::seconds(10)) != ReceiveResult::message) {
        Print("error=no-reply");
        return 1;
    }
    Print("error=" + std::to_string(reply.code));
    Print("state=" + std::to_string(reply.status.currentState));
    return 0;
}
#endif

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    const auto number = [&arguments](std::size_t index, int base) {
        return index < arguments.size() ? static_cast<std::uint32_t>(std::stoul(arguments[index], nullptr, base)) : 0U;
    };
    const std::string command = arguments.empty() ? std::string() : arguments.front();
    if (command == "query") return Query();
    if (command == "config") return Config();
    if (command == "start") return Start();
    if (command == "control") return Control(number(1, 10));
    if (command == "watch") return Watch(static_cast<int>(number(1, 10)));
    if (command == "open-manager") return OpenManager(number(1, 16));
#ifndef _WIN32
    if (command == "raw-control") return RawControl(number(1, 10));
#endif
    std::fputs("usage: vdm_service_probe query|config|start|control CODE|watch MS|open-manager MASK|raw-control CODE\n",
               stderr);
    return 2;
}
