/*
 * Starts the probe program as a child process and hands back what it printed and how it ended. A
 * test asks for the skip reason first and calls the unprivileged run when that reason is empty.
 */
#include "tests/support/secret_probe_runner.h"

#include <filesystem>

#include "platform/core/elevation.h"

namespace vdm::test {

ProcessResult RunSecretProbe(const std::vector<std::string>& arguments) {
    ProcessResult result = RunProcess(BuiltProgram("vdm_secret_probe"), CommandLine("vdm_secret_probe", arguments));
    // Standard output alone is normalized; result.err keeps the line endings it was captured with.
    result.out = NormalizeNewlines(result.out);
    return result;
}

std::string UnprivilegedProbeSkipReason() {
#ifdef _WIN32
    return "a process with a limited token cannot be started under wine";
#else
    if (!platform::IsElevated()) return "the tests do not run as root, so they cannot switch to another user";
    if (!std::filesystem::exists("/usr/bin/setpriv")) return "setpriv is not installed";
    return "";
#endif
}

ProcessResult RunSecretProbeUnprivileged(const std::vector<std::string>& arguments) {
    return RunAsNobody(BuiltProgram("vdm_secret_probe"), arguments);
}

}  // namespace vdm::test
