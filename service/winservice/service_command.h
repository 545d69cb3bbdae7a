// The tool's service operations: the options -I, -U, -S, -R, -K, -P and --service turned into the
// service object's operations, with the event-log source step, the messages and the exit code.
#pragma once

#include "service/commands.h"
#include "service/winservice/win_service.h"

namespace vdm::service {

// `verbosity` counts from the initial INFO level (4): each verbose option given adds one. Prints
// "Service Operation Successful" (standard output) and returns 0, or "Service Operation failed"
// (standard error) and returns 1; a failed event-log source registration returns 1 before the
// operation.
int RunServiceCommand(ServiceOperation operation, int verbosity, bool eventLog, CWinService& service);

}  // namespace vdm::service
