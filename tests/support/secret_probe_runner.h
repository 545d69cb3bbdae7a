// Runs vdm_secret_probe (tests/support/secret_probe.cpp), as the current user or as an
// unprivileged one.
#pragma once

#include <string>
#include <vector>

#include "tests/support/run_process.h"

namespace vdm::test {

ProcessResult RunSecretProbe(const std::vector<std::string>& arguments);

// Why the probe cannot run as an unprivileged user here ("" when it can): that needs Linux, a
// root test process and setpriv.
std::string UnprivilegedProbeSkipReason();
// As "nobody" (user and group 65534, no supplementary groups).
ProcessResult RunSecretProbeUnprivileged(const std::vector<std::string>& arguments);

}  // namespace vdm::test
