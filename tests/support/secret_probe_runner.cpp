#include "tests/support/secret_probe_runner.h"

#include <filesystem>

#include "platform/core/elevation.h"

namespace vdm::test {

namespace {

const std::filesystem::path kSetpriv = "/usr/bin/setpriv";

}  // namespace

ProcessResult RunSecretProbe(const std::vector<std::string>& arguments) {
    std::vector<std::string> all = {"vdm_secret_probe"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    ProcessResult result = RunProcess(BuiltProgram("vdm_secret_probe"), all);
    result.out = NormalizeNewlines(result.out);
    return result;
}

std::string UnprivilegedProbeSkipReason() {
#ifdef _WIN32
    return "a process with a limited token cannot be started under wine";
#else
    if (!platform::IsElevated()) return "the tests do not run as root, so they cannot switch to another user";
    if (!std::filesystem::exists(kSetpriv)) return "setpriv is not installed";
    return "";
#endif
}

ProcessResult RunSecretProbeUnprivileged(const std::vector<std::string>& arguments) {
    std::vector<std::string> all = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                    BuiltProgram("vdm_secret_probe").string()};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return RunProcess(kSetpriv, all);
}

}  // namespace vdm::test
