// The reference driver, vdm-vaudiod, running in the test's system root (VDM_SYSROOT of the test
// process) for as long as the object lives. Its standard error goes to <root>/vaudiod.log.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace vdm::test {

class VaudiodProcess {
public:
    // Starts it with `arguments` and waits until its request socket takes connections; throws
    // std::runtime_error with its log when it does not come up.
    explicit VaudiodProcess(const std::vector<std::string>& arguments = {"--free-run"});
    ~VaudiodProcess();
    VaudiodProcess(const VaudiodProcess&) = delete;
    VaudiodProcess& operator=(const VaudiodProcess&) = delete;

    // SIGTERM and wait: its exit code.
    int Stop();
    // SIGKILL and wait: a driver that dies without cleaning up.
    void Kill();
    std::string Log() const;

private:
    pid_t pid_ = -1;
    std::filesystem::path log_;
};

// Whether the driver program was built beside the test.
bool VaudiodBuilt();

}  // namespace vdm::test
