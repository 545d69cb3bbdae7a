// The process-wide side of running as a service: the service object being dispatched, the status
// record with its checkpoint counter, the service's argument words, and the two functions the
// dispatcher calls: the service main and the control handler.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace vdm::service {

class CWinService;

// Set just before the dispatcher is called and cleared after it returns; the service main and the
// control handler reach the service object only through it.
void SetCurrentService(CWinService* service) noexcept;

// Called by the dispatcher on the service's own thread; the first argument is the service's name.
// Reports "start pending", makes the executable's folder the current one, builds the words from
// the arguments and the stored parameters, reports "running", runs the service and reports
// "stopped".
void ServiceMain(std::span<const std::string> arguments);

// Called on the dispatcher's thread for each control.
void ServiceControlHandler(std::uint32_t control);

}  // namespace vdm::service
