/*
 * Runs one service operation for the command line and turns its bool into a message and an exit
 * code. The options become the parameter text first, then the event-log source is handled, then
 * the service object does the work.
 */
#include "service/winservice/service_command.h"

#include <string>

#include "platform/core/console.h"
#include "service/winservice/event_source_registration.h"
#include "service/winservice/service_parameters.h"

namespace vdm::service {

namespace {

constexpr int kInitialVerbosity = 4;

// Only install and setParameters receive the text; with setParameters an empty text removes what
// was stored.
bool Perform(ServiceOperation operation, const std::string& parameters, CWinService& service) {
    switch (operation) {
        case ServiceOperation::install: return service.Install(parameters);
        case ServiceOperation::uninstall: return service.Uninstall();
        // The verbose and event-log options of a start are not stored.
        case ServiceOperation::start: return service.Start("");
        case ServiceOperation::restart:
            service.Stop();
            return service.Start("");
        case ServiceOperation::stop: return service.Stop();
        case ServiceOperation::setParameters: return service.SetParameters(parameters);
        case ServiceOperation::runAsService: return service.RunAsService();
        case ServiceOperation::none: break;
    }
    return false;
}

}  // namespace

int RunServiceCommand(ServiceOperation operation, int verbosity, bool eventLog, CWinService& service) {
    // Verbosity 6 means two verbose options, so with the event log the text is "-vv --event-log ";
    // 4 means none.
    const std::string parameters = ServiceParametersText(verbosity - kInitialVerbosity, eventLog);
    if (eventLog) {
        // Install ends by starting the service, so the source has to be there before it.
        if (operation == ServiceOperation::install && !RegisterEventLogSource()) return 1;
        if (operation == ServiceOperation::uninstall) UnregisterEventLogSource();
    }
    if (Perform(operation, parameters, service)) {
        platform::WriteStdout("Service Operation Successful\n");
        return 0;
    }
    platform::WriteStderr("Service Operation failed\n");
    return 1;
}

}  // namespace vdm::service
