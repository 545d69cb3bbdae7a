// The supervisor of one running service in the Linux service control stand-in (the program
// vdm-svchost): it starts the service's registered command line, hands the dispatcher its start
// and its controls, keeps and publishes the service's status, answers queries, and restarts a
// service whose process ended without reporting "stopped", as its failure actions say (the last
// action again for every failure past it; the count is kept in the service's folder). It lives
// until the service has stopped for good.
#pragma once

#include <string_view>

namespace vdm::platform::service_stand_in {

// Runs the supervisor of `serviceName` in this process (already detached from its starter).
// `ready` is a pipe on which it reports, as a 32-bit error code, that it listens (0) or could not
// (it then ends); -1 for none. Returns the exit code of the program.
int RunSupervisor(std::string_view serviceName, int ready);

// Starts every service whose start type is automatic, as the system does when it boots. Returns
// 0 when all of them run.
int StartAutomaticServices();

}  // namespace vdm::platform::service_stand_in
