// The Linux service control stand-in at work: the supervisor's failure actions on a service whose
// process dies, its refusal of a dispatcher it did not start, who may do what, the system's
// shutdown, and the errors of the calls.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/services/service_control.h"
#include "platform/services/standin/protocol.h"
#include "platform/core/system_error.h"
#include "service/winservice/service_identity.h"
#include "tests/service/winservice/service_fixture.h"

namespace vdm::test {
namespace {

using namespace platform;

const std::string kSuccess = "Service Operation Successful\n";
// Compared as a whole with what a failed run writes to its error output, so the line end belongs
// to it.
const std::string kFailure = "Service Operation failed\n";

// The supervisor, the service and the tool are processes of their own, so nothing they do has
// taken effect merely because a call returned. The tests therefore poll with WaitUntil for a run
// count, a state or the supervisor's end, and check exact counts after that.
class SupervisorTest : public ServiceTest {
protected:
    // Uses EXPECT because gtest's ASSERT macros return without a value and don't compile in a
    // function that returns one. A failed open is recorded and the handle is returned all the
    // same.
    static ServiceHandle OpenService(std::uint32_t access) {
        ServiceHandle manager;
        ServiceHandle service;
        EXPECT_EQ(OpenServiceManager(kScManagerAllAccess, manager), kErrorSuccess);
        EXPECT_EQ(OpenServiceHandle(manager, service::kServiceName, access, service), kErrorSuccess);
        return service;
    }

    // Once the supervisor is gone nobody is left to restart the service, so run and stop counts
    // read after this are final.
    static bool WaitForSupervisorToEnd() {
        return WaitUntil([] { return !SupervisorRuns(); });
    }

    static ProcessResult RunUnprivileged(const std::string& program, const std::vector<std::string>& arguments) {
        ProcessResult result = RunAsNobody(BuiltProgram(program), arguments);
        result.out = NormalizeNewlines(result.out);
        return result;
    }

    // Callers wait for the running state first: only then is there a live supervisor whose pid can
    // be signalled.
    static pid_t SupervisorPid() {
        std::ifstream file(service_stand_in::ServiceRunFolder(service::kServiceName) /
                           service_stand_in::kSupervisorPidFile);
        long pid = 0;
        file >> pid;
        return static_cast<pid_t>(pid);
    }
};

// Past its three restart actions the service is restarted as the last one says, again and again.
TEST_F(SupervisorTest, ACrashingServiceIsRestartedPerTheLastActionPastTheLast) {
    // Set before the install, because -I also starts the service and the first run already reads
    // the behaviour.
    SetBehaviour("crash");
    ASSERT_EQ(TestService({"-I"}).exitCode, 0);
    // Six runs are the first start and five restarts, so by then failures 1 to 5 have been handled
    // and the log read below holds their lines.
    ASSERT_TRUE(WaitUntil([] { return Runs() >= 6; })) << ServiceLog();
    const std::string log = ServiceLog();
    for (const char* line : {"failure 1: restart in 100 ms", "failure 3: restart in 100 ms",
                             "failure 4: restart in 100 ms", "failure 5: restart in 100 ms"}) {
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    }
    EXPECT_EQ(log.find("stays stopped"), std::string::npos) << log;
    EXPECT_TRUE(SupervisorRuns());
}

TEST_F(SupervisorTest, AServiceSurvivesACrashOfItsProcess) {
    SetBehaviour("crash-first");
    ASSERT_EQ(TestService({"-I"}).exitCode, 0);
    // Both conditions are needed: the running state alone could still be that of the first run,
    // before its crash.
    ASSERT_TRUE(WaitUntil([] { return Runs() == 2 && State() == kServiceRunning; })) << ServiceLog();
    const ProcessResult stopped = TestService({"-K"});
    EXPECT_EQ(stopped.exitCode, 0);
    // The crashed first run left through _Exit before it could count a stop, so the one stop is
    // the second run's.
    EXPECT_EQ(Stops(), 1u);
    EXPECT_TRUE(WaitForSupervisorToEnd());
    // Still two after the supervisor's end: a requested stop isn't taken for a failure and
    // restarted.
    EXPECT_EQ(Runs(), 2u);
}

TEST_F(SupervisorTest, AServiceThatReportedStoppedIsNotRestarted) {
    SetBehaviour("return");
    ASSERT_EQ(TestService({"-I"}).exitCode, 0);
    // The run returns without any stop request, and the supervisor ends with it. Waiting for that
    // makes the single run below conclusive, as no restart can follow.
    ASSERT_TRUE(WaitForSupervisorToEnd()) << ServiceLog();
    EXPECT_EQ(Runs(), 1u);
    const std::optional<ServiceStatusProcess> status = Status();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->currentState, kServiceStopped);
    EXPECT_EQ(status->win32ExitCode, 0u);
    EXPECT_EQ(ServiceLog().find("failure"), std::string::npos) << ServiceLog();
}

// A restart, then no action: with a day's reset period the second failure leaves the service
// stopped, and so does the failure after a manual start, which keeps the count; with a
// one-second reset period each failure after a longer run counts as the first again.
TEST_F(SupervisorTest, TheFailureCountStartsAgainOnlyAfterTheResetPeriod) {
    struct Case {
        std::uint32_t resetPeriodSeconds;
        bool restartsOnAndOn;
    };
    for (const Case& each : {Case{86400, false}, Case{1, true}}) {
        SCOPED_TRACE(each.resetPeriodSeconds);
        // gtest has already called SetUp once, so each round undoes the current one and begins
        // with fresh counts and a fresh log. The last SetUp is matched by gtest's own TearDown.
        TearDown();
        SetUp();
        // A run of 1300 ms outlasts the one-second reset period but not the day's. It also leaves
        // time to replace the failure actions below before the first crash.
        SetBehaviour("crash-after:1300");
        ASSERT_EQ(TestService({"-I"}).exitCode, 0);
        {
            const ServiceHandle service = OpenService(kServiceAllAccess);
            // Failure 1 takes the first entry and restarts; failure 2 takes the second and does
            // nothing, as does any later one, since the last entry goes on applying.
            const std::array actions{ServiceAction{kScActionRestart, 100}, ServiceAction{kScActionNone, 0}};
            ASSERT_EQ(SetServiceFailureActions(service, ServiceFailureActions{each.resetPeriodSeconds, std::nullopt,
                                                                              std::nullopt, actions}),
                      kErrorSuccess);
        }
        if (each.restartsOnAndOn) {
            // Four runs need three restarts. Without the reset, failure 2 would meet the empty
            // action and the count would end at two.
            ASSERT_TRUE(WaitUntil([] { return Runs() >= 4; })) << ServiceLog();
            EXPECT_EQ(TestService({"-K"}).exitCode, 0);
            continue;
        }
        ASSERT_TRUE(WaitForSupervisorToEnd()) << ServiceLog();
        EXPECT_EQ(Runs(), 2u) << ServiceLog();
        ASSERT_EQ(TestService({"-S"}).exitCode, 0);
        // Seen before waiting for the supervisor's end, so that the time before the new start
        // takes hold isn't mistaken for that end.
        ASSERT_TRUE(WaitUntil([] { return Runs() == 3; })) << ServiceLog();
        ASSERT_TRUE(WaitForSupervisorToEnd()) << ServiceLog();
        EXPECT_EQ(Runs(), 3u) << ServiceLog();
        // The number 3 shows that the count outlived the first supervisor. Had it begun again at
        // 1, the crash would have led to a restart and a fourth run.
        EXPECT_NE(ServiceLog().find("failure 3: the service stays stopped"), std::string::npos) << ServiceLog();
    }
}

TEST_F(SupervisorTest, OthersMayQueryAndWatchButNotChangeTheService) {
    if (!std::filesystem::exists("/usr/bin/setpriv")) GTEST_SKIP() << "needs setpriv to run as another user";
    ASSERT_EQ(TestService({"-I"}).exitCode, 0);
    ASSERT_TRUE(WaitUntil([] { return State() == kServiceRunning && Runs() == 1; }));

    for (const char* option : {"-K", "-S", "-R", "-P", "-U", "-I"}) {
        SCOPED_TRACE(option);
        const ProcessResult result = RunUnprivileged("vdm_test_service", {option});
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.err, kFailure);
    }
    // The event source is the administrators' too: registering it fails before the install.
    const ProcessResult withSource = RunUnprivileged("vdm_test_service", {"-I", "-e"});
    EXPECT_EQ(withSource.exitCode, 1);
    EXPECT_EQ(withSource.out, "");
    EXPECT_EQ(withSource.err, "Failed to register EventLog entry\n");

    const ProcessResult query = RunUnprivileged("vdm_service_probe", {"query"});
    EXPECT_EQ(query.exitCode, 0) << query.out << query.err;
    EXPECT_NE(query.out.find("state=4\n"), std::string::npos) << query.out;
    const ProcessResult watch = RunUnprivileged("vdm_service_probe", {"watch", "300"});
    // State 4 is running, and mask 8 is its notification bit, 1 << (4 - 1). A new subscriber is
    // told the current state once; nothing changes during the 300 ms, so no second line follows.
    EXPECT_EQ(watch.out, "notify=8 state=4\n") << watch.err;
    // Control 4 is interrogate, for which the probe opens the service with the interrogate right
    // alone.
    const ProcessResult interrogate = RunUnprivileged("vdm_service_probe", {"control", "4"});
    EXPECT_EQ(interrogate.out, "error=0\nstate=4\n");
    // Past the client's own checks, the supervisor itself refuses.
    const ProcessResult rawStop = RunUnprivileged("vdm_service_probe", {"raw-control", "1"});
    // Control 1 is stop and error 5 is access denied; the reply still carries the unchanged
    // running state.
    EXPECT_EQ(rawStop.out, "error=5\nstate=4\n");
    // The probe reads the mask as hexadecimal: f003f is full access to the manager.
    const ProcessResult manager = RunUnprivileged("vdm_service_probe", {"open-manager", "f003f"});
    EXPECT_EQ(manager.out, "error=5\n");

    // None of the refused requests may have left a trace: same state, same single run, no stop.
    EXPECT_EQ(State(), kServiceRunning);
    EXPECT_EQ(Runs(), 1u);
    EXPECT_EQ(Stops(), 0u);
}

TEST_F(SupervisorTest, TheDispatcherFailsInAProcessTheSupervisorDidNotStart) {
    ASSERT_EQ(TestService({"-I"}).exitCode, 0);
    ASSERT_TRUE(WaitUntil([] { return State() == kServiceRunning && Runs() == 1; }));
    ProcessOptions forged;
    forged.environment["VDM_SERVICE_NAME"] = std::string(service::kServiceName);
    forged.environment["VDM_SERVICE_TOKEN"] = "0123456789abcdef0123456789abcdef";
    const ProcessResult result = Run("vdm_test_service", {"--service"}, forged);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, kFailure);
    // The exit code alone could come from an earlier failure; this line proves that the process
    // reached the supervisor and was turned away there.
    EXPECT_NE(ServiceLog().find("refused a dispatcher that was not started here"), std::string::npos);
    EXPECT_EQ(State(), kServiceRunning);
    // A forged process that got through would have counted a run of its own in the same registry
    // value.
    EXPECT_EQ(Runs(), 1u);
}

TEST_F(SupervisorTest, TheSystemsShutdownStopsTheServiceForGood) {
    ASSERT_EQ(TestService({"-I"}).exitCode, 0);
    ASSERT_TRUE(WaitUntil([] { return State() == kServiceRunning && Runs() == 1; }));
    // SIGTERM is how a Linux shutdown announces itself to a process.
    ASSERT_EQ(kill(SupervisorPid(), SIGTERM), 0);
    ASSERT_TRUE(WaitForSupervisorToEnd()) << ServiceLog();
    EXPECT_EQ(Stops(), 1u) << "the shutdown control reached the service";
    EXPECT_EQ(Runs(), 1u);
    EXPECT_EQ(State(), kServiceStopped);
}

TEST_F(SupervisorTest, AServiceWhoseSupervisorDiedStopsItself) {
    ASSERT_EQ(TestService({"-I"}).exitCode, 0);
    ASSERT_TRUE(WaitUntil([] { return State() == kServiceRunning && Runs() == 1; }));
    // Taken while the supervisor lives, since the service's pid is needed after its death.
    const std::optional<ServiceStatusProcess> status = Status();
    ASSERT_TRUE(status);
    // SIGKILL can't be caught, so the supervisor has no chance to pass a control on.
    ASSERT_EQ(kill(SupervisorPid(), SIGKILL), 0);
    // A counted stop means the run ended through its stop event, not by being killed along with
    // the supervisor.
    EXPECT_TRUE(WaitUntil([] { return Stops() == 1; })) << ServiceLog();
    // Signal 0 delivers nothing and only tests whether the pid exists. An ended process still
    // counts until it is reaped, hence the polling.
    EXPECT_TRUE(WaitUntil([&status] { return kill(static_cast<pid_t>(status->processId), 0) != 0; }));
}

TEST_F(SupervisorTest, CallsFailAsTheServiceControlManagersDo) {
    ASSERT_EQ(TestService({"-I"}).exitCode, 0);
    ASSERT_TRUE(WaitUntil([] { return State() == kServiceRunning && Runs() == 1; }));
    ServiceHandle manager;
    ASSERT_EQ(OpenServiceManager(kScManagerAllAccess, manager), kErrorSuccess);
    ServiceHandle service = OpenService(kServiceAllAccess);
    ServiceHandle other;
    ServiceStatus status;

    EXPECT_EQ(OpenServiceHandle(manager, "no such service", kServiceQueryStatus, other), kErrorServiceDoesNotExist);
    EXPECT_EQ(OpenServiceHandle(manager, "a\\b", kServiceQueryStatus, other), kErrorInvalidName);
    EXPECT_EQ(OpenServiceHandle(manager, "EventLog", kServiceQueryStatus, other), kErrorServiceDoesNotExist)
        << "a key under Services without a command line is no service";
    ServiceCreation again;
    again.serviceName = service::kServiceName;
    again.binaryPathName = "/bin/true";
    EXPECT_EQ(CreateServiceEntry(manager, again, other), kErrorServiceExists);
    EXPECT_EQ(RequestServiceStart(service), kErrorServiceAlreadyRunning);
    // Shutdown is the system's to send, so it is an invalid argument from a client; pause is a
    // valid control that this service doesn't accept. The two errors must stay distinct.
    EXPECT_EQ(SendServiceControl(service, kServiceControlShutdown, status), kErrorInvalidParameter);
    EXPECT_EQ(SendServiceControl(service, kServiceControlPause, status), kErrorServiceCannotAcceptControl);
    EXPECT_EQ(SendServiceControl(service, kServiceControlInterrogate, status), kErrorSuccess);
    EXPECT_EQ(status.currentState, kServiceRunning);
    EXPECT_EQ(status.checkPoint, 0u);
    // The user is the same as before: what counts is the access the handle was opened with.
    const ServiceHandle queryOnly = OpenService(kServiceQueryStatus);
    EXPECT_EQ(SendServiceControl(queryOnly, kServiceControlStop, status), kErrorAccessDenied);
    EXPECT_EQ(RequestServiceStart(queryOnly), kErrorAccessDenied);

    // Deleted while it runs: marked, and gone when it stops.
    EXPECT_EQ(DeleteServiceEntry(service), kErrorSuccess);
    EXPECT_EQ(DeleteServiceEntry(service), kErrorServiceMarkedForDelete);
    EXPECT_EQ(SendServiceControl(service, kServiceControlStop, status), kErrorSuccess);
    // The marked entry goes only when the service has stopped, so the lookups below must wait for
    // this.
    ASSERT_TRUE(WaitForSupervisorToEnd());
    EXPECT_EQ(OpenServiceHandle(manager, service::kServiceName, kServiceQueryStatus, other), kErrorServiceDoesNotExist);
    EXPECT_FALSE(std::filesystem::exists(service_stand_in::ServiceRunFolder(service::kServiceName)));
    // The old handle outlives the entry, and the failing call still fills in the stopped state.
    EXPECT_EQ(SendServiceControl(service, kServiceControlStop, status), kErrorServiceNotActive);
    EXPECT_EQ(status.currentState, kServiceStopped);
}

TEST_F(SupervisorTest, AServiceIsFoundByItsNameInAnyCase) {
    ASSERT_EQ(TestService({"-I"}).exitCode, 0);
    ASSERT_TRUE(WaitUntil([] { return State() == kServiceRunning && Runs() == 1; }));
    ServiceHandle manager;
    ServiceHandle service;
    ASSERT_EQ(OpenServiceManager(kScManagerConnect, manager), kErrorSuccess);
    ASSERT_EQ(OpenServiceHandle(manager, "tolvix quorvane.cl DRV", kServiceQueryStatus, service), kErrorSuccess);
    ServiceStatusProcess status;
    // Asking through this handle shows that the other spelling leads to the running service
    // itself, not just to some entry that opens.
    ASSERT_EQ(QueryServiceProcessStatus(service, status), kErrorSuccess);
    EXPECT_EQ(status.currentState, kServiceRunning);
}

}  // namespace
}  // namespace vdm::test
