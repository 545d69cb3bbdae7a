// vdm-engine-host's work: the engine library loaded through its C interface like a host loads it,
// one instance with its update thread and web server, and real-time audio until interrupted.
#pragma once

#include <ostream>

#include "reference/engine/host/host_options.h"

namespace vdm::refengine::host {

// The exit code: 0 after an interrupt, 1 when the engine could not be loaded or started.
int RunEngineHost(const HostOptions& options, std::ostream& out, std::ostream& err);

}  // namespace vdm::refengine::host
