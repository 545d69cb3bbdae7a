// `vdm-vaudiod list`: the driver's devices of the system root as the registry and the run folder
// show them, without starting anything.
#pragma once

#include <string>

namespace vdm::vaudiod {

// One block per node of the driver's hardware id: its instance id and state (running, installed
// but not running, not installed, removal pending), its interface and its endpoints with their
// descriptions and streams; "no devices" when there is none.
std::string ListDevices();

}  // namespace vdm::vaudiod
