// The daemon's scheduling: its thread (the devices' clocks, transfers and requests) runs under the
// real-time FIFO policy where the system permits it, and at normal priority, said once in its log,
// where it does not.
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "reference/driver/real_time.h"
#include "tests/reference/driver/driver_fixture.h"
#include "tests/support/run_process.h"

namespace vdm::test::vaudiod {
namespace {

namespace fs = std::filesystem;

class VaudiodPriorityTest : public DriverTest {};

std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t found = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++found;
    return found;
}

TEST_F(VaudiodPriorityTest, RealTimeWhenPermittedNormalPriorityOtherwise) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to be permitted real-time scheduling";
    for (const char* tool : {"/usr/bin/prlimit", "/usr/bin/setpriv"}) {
        if (!fs::exists(tool)) GTEST_SKIP() << "needs " << tool << " to run the daemon without the privilege";
    }
    const std::string daemon = BuiltProgram("vdm-vaudiod").string();
    struct Case {
        const char* name;
        fs::path program;  // empty: the daemon itself
        std::vector<std::string> arguments;
        int policy;
        int priority;
        std::size_t fallbackLines;
    };
    const Case cases[] = {
        {"as root", {}, {}, SCHED_FIFO, ::vdm::vaudiod::kLoopPriority, 0},
        // Root without CAP_SYS_NICE and with RLIMIT_RTPRIO 0 is refused the FIFO policy.
        {"without the privilege", "/usr/bin/prlimit",
         {"--rtprio=0", "/usr/bin/setpriv", "--bounding-set", "-sys_nice", daemon}, SCHED_OTHER, 0, 1},
    };
    int started = 0;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        DaemonProcess process(Root(), test.arguments, Root() / ("priority-" + std::to_string(++started) + ".log"),
                              test.program);
        ASSERT_TRUE(process.WaitForLog("running on system root")) << process.Log();
        EXPECT_EQ(sched_getscheduler(process.Pid()), test.policy);
        sched_param parameters{};
        ASSERT_EQ(sched_getparam(process.Pid(), &parameters), 0);
        EXPECT_EQ(parameters.sched_priority, test.priority);
        EXPECT_EQ(Count(process.Log(), "running at normal priority"), test.fallbackLines) << process.Log();
        // It runs all the same and stops cleanly.
        process.Signal(SIGTERM);
        EXPECT_EQ(process.WaitForExit(), 0) << process.Log();
    }
}

}  // namespace
}  // namespace vdm::test::vaudiod
