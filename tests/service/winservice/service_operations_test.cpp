// The tool's service operations run as users run them, against the real service control manager
// (Wine's under wine, the stand-in on Linux): vdm_test_service is vdm-service's command line and
// service object with a processing that records its runs; vdm-service itself is installed once
// to see it run as the service through the dispatcher.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <signal.h>
#endif

#include <algorithm>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "platform/services/service_control.h"
#include "platform/core/system_error.h"
#include "service/winservice/service_identity.h"
#include "service/winservice/win_service.h"
#include "tests/service/winservice/service_fixture.h"

namespace vdm::test {
namespace {

using namespace platform;

const std::string kSuccess = "Service Operation Successful\n";
const std::string kFailure = "Service Operation failed\n";
// The words the service's processing gets: the service's name, split at its blanks, then the
// stored options.
const std::string kNameWords = "TOLVIX|QUORVANE.CL|drv";

std::string QuotedCommandLine(const std::string& program) {
    return "\"" + BuiltProgram(program).string() + "\" --service";
}

class ServiceOperationsTest : public ServiceTest {
protected:
    // Installs the test service with `options` and waits until its processing runs.
    void InstallRunning(const std::vector<std::string>& options) {
        std::vector<std::string> arguments{"-I"};
        arguments.insert(arguments.end(), options.begin(), options.end());
        const ProcessResult installed = TestService(arguments);
        ASSERT_EQ(installed.exitCode, 0) << installed.err;
        ASSERT_TRUE(WaitUntil([] { return State() == kServiceRunning && Runs() >= 1; })) << ServiceLog();
    }
};

TEST_F(ServiceOperationsTest, InstallCreatesConfiguresStoresAndStartsTheService) {
    const ProcessResult installed = TestService({"-I", "-v", "-v", "-v", "-e"});
    EXPECT_EQ(installed.exitCode, 0);
    EXPECT_EQ(installed.out, "EventLog registration success\n" + kSuccess);
    EXPECT_EQ(installed.err, "");

    ServiceHandle manager;
    ServiceHandle service;
    ASSERT_EQ(OpenServiceManager(kScManagerConnect, manager), kErrorSuccess);
    ASSERT_EQ(OpenServiceHandle(manager, service::kServiceName, kServiceQueryConfig, service), kErrorSuccess);
    ServiceConfiguration configuration;
    ASSERT_EQ(QueryServiceConfiguration(service, configuration), kErrorSuccess);
    EXPECT_EQ(configuration.serviceType, kServiceWin32OwnProcess);
    EXPECT_EQ(configuration.startType, kServiceAutoStart);
    EXPECT_EQ(configuration.errorControl, kServiceErrorNormal);
    EXPECT_EQ(configuration.binaryPathName, QuotedCommandLine("vdm_test_service"));
    EXPECT_EQ(configuration.displayName, "TOLVIX QUORVANE.CL Virtual Driver Processing");
    std::string description;
    ASSERT_EQ(QueryServiceDescription(service, description), kErrorSuccess);
    EXPECT_EQ(description, "TOLVIX QUORVANE.CL Virtual Driver Processing");
    if (!RunningUnderWine()) {
        ServiceFailureActionsRecord actions;
        ASSERT_EQ(QueryServiceFailureActions(service, actions), kErrorSuccess);
        EXPECT_EQ(actions.resetPeriodSeconds, 86400u);
        EXPECT_EQ(actions.rebootMessage, "Failure, You MUST reboot your PC");
        EXPECT_EQ(actions.command, "");
        const std::vector<ServiceAction> restarts(3, ServiceAction{kScActionRestart, 100});
        EXPECT_EQ(actions.actions, restarts);
    }

    EXPECT_EQ(MachineValue(kServiceKey, "Parameters"), (StoredValue{kRegSz, Utf16Bytes("-vvv --event-log ")}));
    EXPECT_EQ(MachineValue(kEventSourceKey, "TypesSupported"), (StoredValue{kRegDword, DwordBytes(7)}));
    EXPECT_EQ(MachineValue(kEventSourceKey, "EventMessageFile"),
              (StoredValue{kRegExpandSz,
                           Utf16Bytes("%windir%\\Microsoft.NET\\Framework\\v4.0.30319\\EventLogMessages.dll;"
                                  "%windir%\\Microsoft.NET\\Framework\\v2.0.50727\\EventLogMessages.dll")}));

    // Started by the manager, through the dispatcher and the service main, with the stored options.
    ASSERT_TRUE(WaitUntil([] { return State() == kServiceRunning && Runs() == 1; })) << ServiceLog();
    EXPECT_EQ(Arguments(), kNameWords + "|-vvv|--event-log");
}

TEST_F(ServiceOperationsTest, InstallingAnInstalledServiceChangesNothing) {
    InstallRunning({"-v", "-e"});
    const ProcessResult stopped = TestService({"-K"});
    ASSERT_EQ(stopped.exitCode, 0) << stopped.err;
    ASSERT_EQ(State(), kServiceStopped);

    const ProcessResult again = TestService({"-I", "-v", "-v", "-v", "-e"});
    EXPECT_EQ(again.exitCode, 0);
    EXPECT_EQ(again.out, kSuccess) << "the event source exists: nothing is printed for it";
    EXPECT_EQ(again.err, "");
    EXPECT_EQ(MachineValue(kServiceKey, "Parameters"), (StoredValue{kRegSz, Utf16Bytes("-v --event-log ")}));
    EXPECT_EQ(State(), kServiceStopped) << "not started again";
    EXPECT_EQ(Runs(), 1u);
}

TEST_F(ServiceOperationsTest, MoreThanFiveVerboseOptionsStoreNothing) {
    InstallRunning({"-vvvvvv"});
    EXPECT_EQ(MachineValue(kServiceKey, "Parameters"), std::nullopt);
    EXPECT_EQ(Arguments(), kNameWords);
}

TEST_F(ServiceOperationsTest, StopEndsTheServiceAndLeavesAStoppedOneAlone) {
    InstallRunning({});
    const ProcessResult stopped = TestService({"-K"});
    EXPECT_EQ(stopped.exitCode, 0);
    EXPECT_EQ(stopped.out, kSuccess);
    EXPECT_EQ(State(), kServiceStopped) << "Stop returns once the service reports stopped";
    EXPECT_EQ(Stops(), 1u) << "the stop control signalled the stop event";
    const std::optional<ServiceStatusProcess> status = Status();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->win32ExitCode, 0u);

    const ProcessResult again = TestService({"-K"});
    EXPECT_EQ(again.exitCode, 0);
    EXPECT_EQ(again.out, kSuccess);
#ifndef _WIN32
    // The supervisor logs every control it passes on: one stop only.
    const std::string log = ServiceLog();
    EXPECT_EQ(log.find("control 1"), log.rfind("control 1")) << log;
#endif
}

TEST_F(ServiceOperationsTest, StartingARunningServiceSucceedsAndStoresNoOptions) {
    InstallRunning({"-vv"});
    const std::optional<ServiceStatusProcess> before = Status();
    const ProcessResult started = TestService({"-S", "-v", "-e"});
    EXPECT_EQ(started.exitCode, 0);
    EXPECT_EQ(started.out, kSuccess);
    const std::optional<ServiceStatusProcess> after = Status();
    ASSERT_TRUE(before && after);
    EXPECT_EQ(after->currentState, kServiceRunning);
    EXPECT_EQ(after->processId, before->processId) << "still the same process";
    EXPECT_EQ(Runs(), 1u);
    EXPECT_EQ(MachineValue(kServiceKey, "Parameters"), (StoredValue{kRegSz, Utf16Bytes("-vv ")}));
}

TEST_F(ServiceOperationsTest, StartRunsAStoppedService) {
    InstallRunning({});
    ASSERT_EQ(TestService({"-K"}).exitCode, 0);
    const ProcessResult started = TestService({"-S"});
    EXPECT_EQ(started.exitCode, 0);
    EXPECT_EQ(started.out, kSuccess);
    EXPECT_TRUE(WaitUntil([] { return State() == kServiceRunning && Runs() == 2; }));
}

TEST_F(ServiceOperationsTest, SetParametersRestartsOnlyARunningService) {
    InstallRunning({"-vvv", "-e"});

    // Without options: the stored text goes, and the running service comes back without it.
    const ProcessResult cleared = TestService({"-P"});
    EXPECT_EQ(cleared.exitCode, 0);
    EXPECT_EQ(cleared.out, kSuccess);
    EXPECT_EQ(MachineValue(kServiceKey, "Parameters"), std::nullopt);
    EXPECT_EQ(Stops(), 1u);
    ASSERT_TRUE(WaitUntil([] { return State() == kServiceRunning && Runs() == 2; }));
    EXPECT_EQ(Arguments(), kNameWords);

    // A stopped service gets its text and stays stopped.
    ASSERT_EQ(TestService({"-K"}).exitCode, 0);
    const ProcessResult stored = TestService({"-P", "-v"});
    EXPECT_EQ(stored.exitCode, 0);
    EXPECT_EQ(MachineValue(kServiceKey, "Parameters"), (StoredValue{kRegSz, Utf16Bytes("-v ")}));
    EXPECT_EQ(State(), kServiceStopped);
    EXPECT_EQ(Runs(), 2u);
}

TEST_F(ServiceOperationsTest, RestartStopsAndStartsTheService) {
    InstallRunning({});
    const ProcessResult restarted = TestService({"-R"});
    EXPECT_EQ(restarted.exitCode, 0);
    EXPECT_EQ(restarted.out, kSuccess);
    EXPECT_TRUE(WaitUntil([] { return State() == kServiceRunning && Runs() == 2; }));
    EXPECT_EQ(Stops(), 1u);
}

// A stop that outlasts the tool's wait: the start that follows finds the service still stopping
// and leaves it be, so the restart succeeds and the service ends stopped.
TEST_F(ServiceOperationsTest, RestartOfAServiceStillStoppingSucceedsAndLeavesItStopped) {
    SetBehaviour("slow-stop:" + std::to_string(std::chrono::milliseconds(service::kStopWaitLimit).count() + 5000));
    InstallRunning({});
    const ProcessResult restarted = TestService({"-R"});
    EXPECT_EQ(restarted.exitCode, 0) << restarted.err;
    EXPECT_EQ(restarted.out, kSuccess);
    EXPECT_EQ(restarted.err, "");
    EXPECT_TRUE(WaitUntil([] { return State() == kServiceStopped && Stops() == 1; })) << ServiceLog();
    EXPECT_EQ(Runs(), 1u);
}

TEST_F(ServiceOperationsTest, UninstallStopsAndDeletesTheService) {
    InstallRunning({"-e"});
    const ProcessResult removed = TestService({"-U"});
    EXPECT_EQ(removed.exitCode, 0);
    EXPECT_EQ(removed.out, kSuccess);
    EXPECT_EQ(Stops(), 1u);
    EXPECT_EQ(Status(), std::nullopt) << "the service is gone";
    EXPECT_TRUE(MachineKeyExists(kEventSourceKey)) << "without -e the event source stays";
}

TEST_F(ServiceOperationsTest, OperationsOnAServiceThatIsNotInstalledFail) {
    for (const char* option : {"-U", "-S", "-R", "-K", "-P"}) {
        SCOPED_TRACE(option);
        const ProcessResult result = TestService({option});
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, kFailure);
    }
}

TEST_F(ServiceOperationsTest, UninstallWithEventLogRemovesTheSourceEvenWithoutTheService) {
    const ProcessResult registered = TestService({"-I", "-e"});
    ASSERT_EQ(registered.exitCode, 0);
    ASSERT_EQ(TestService({"-U"}).exitCode, 0);
    ASSERT_TRUE(MachineKeyExists(kEventSourceKey));

    const ProcessResult removed = TestService({"-U", "-e"});
    EXPECT_EQ(removed.exitCode, 1);
    EXPECT_EQ(removed.out, "EventLog unregistration done\n");
    EXPECT_EQ(removed.err, kFailure);
    EXPECT_FALSE(MachineKeyExists(kEventSourceKey));
    EXPECT_TRUE(MachineKeyExists("SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application"));
}

TEST_F(ServiceOperationsTest, TheServiceOptionFailsFromAConsole) {
    for (const char* program : {"vdm-service", "vdm_test_service"}) {
        SCOPED_TRACE(program);
        const ProcessResult result = Run(program, {"--service"});
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, kFailure);
    }
}

TEST_F(ServiceOperationsTest, VdmServiceRunsAsTheServiceThroughTheDispatcher) {
    const ProcessResult installed = Run("vdm-service", {"-I"});
    ASSERT_EQ(installed.exitCode, 0) << installed.err;
    EXPECT_EQ(installed.out, kSuccess);
    ServiceHandle manager;
    ServiceHandle service;
    ASSERT_EQ(OpenServiceManager(kScManagerAllAccess, manager), kErrorSuccess);
    ASSERT_EQ(OpenServiceHandle(manager, service::kServiceName, kServiceAllAccess, service), kErrorSuccess);
    ServiceConfiguration configuration;
    ASSERT_EQ(QueryServiceConfiguration(service, configuration), kErrorSuccess);
    EXPECT_EQ(configuration.binaryPathName, QuotedCommandLine("vdm-service"));

    // The service main reports start-pending until it has read its stored parameters, and -K
    // leaves a service that is not running alone: each stop waits until the start is over.
    const auto startOver = [] { return State() != kServiceStartPending; };
    // Stopped (by the tool, or by itself when its processing ended), a start is answered only
    // once the new process has connected its dispatcher and the service main runs.
    ASSERT_TRUE(WaitUntil(startOver)) << ServiceLog();
    const ProcessResult first = Run("vdm-service", {"-K"});
    ASSERT_EQ(first.exitCode, 0) << first.err << ServiceLog();
    ASSERT_TRUE(WaitForState(kServiceStopped));
    EXPECT_EQ(RequestServiceStart(service), kErrorSuccess);
    ASSERT_TRUE(WaitUntil(startOver)) << ServiceLog();
    const ProcessResult stopped = Run("vdm-service", {"-K"});
    EXPECT_EQ(stopped.exitCode, 0) << stopped.err;
    ASSERT_TRUE(WaitForState(kServiceStopped));
    const std::optional<ServiceStatusProcess> status = Status();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->win32ExitCode, 0u) << "the service reported its stop itself";
#ifndef _WIN32
    // What the service printed when its dispatcher returned.
    EXPECT_NE(ServiceLog().find(kSuccess), std::string::npos) << ServiceLog();
#endif
    EXPECT_EQ(service.Close(), kErrorSuccess);
    EXPECT_EQ(manager.Close(), kErrorSuccess);
    const ProcessResult removed = Run("vdm-service", {"-U"});
    EXPECT_EQ(removed.exitCode, 0) << removed.err;
}

#ifndef _WIN32
// The installed processing runs until it is stopped; when its process dies, the stand-in's failure
// actions start it again and it runs on.
TEST_F(ServiceOperationsTest, VdmServiceSurvivesACrashOfItsProcess) {
    ASSERT_EQ(Run("vdm-service", {"-I"}).exitCode, 0);
    ASSERT_TRUE(WaitForState(kServiceRunning));
    const std::optional<ServiceStatusProcess> first = Status();
    ASSERT_TRUE(first && first->processId != 0);
    ASSERT_EQ(kill(static_cast<pid_t>(first->processId), SIGKILL), 0);
    ASSERT_TRUE(WaitUntil([&] {
        const std::optional<ServiceStatusProcess> now = Status();
        return now && now->currentState == kServiceRunning && now->processId != 0 &&
               now->processId != first->processId;
    })) << ServiceLog();
    EXPECT_EQ(Run("vdm-service", {"-K"}).exitCode, 0);
    ASSERT_TRUE(WaitForState(kServiceStopped));
    EXPECT_EQ(Run("vdm-service", {"-U"}).exitCode, 0);
}
#endif

// Notifications follow the service's life: install (running), stop, start. Each state at most
// once in a row, in the order the life goes through them (a fast state may be passed over).
TEST_F(ServiceOperationsTest, StatusNotificationsComeInOrderWithoutRepeats) {
    InstallRunning({});
    ServiceHandle manager;
    ServiceHandle service;
    ASSERT_EQ(OpenServiceManager(kScManagerConnect, manager), kErrorSuccess);
    ASSERT_EQ(OpenServiceHandle(manager, service::kServiceName, kServiceQueryStatus, service), kErrorSuccess);
    std::mutex mutex;
    std::vector<std::uint32_t> states;
    bool masksMatch = true;
    std::unique_ptr<ServiceStatusSubscription> subscription;
    ASSERT_EQ(SubscribeServiceStatus(
                  service,
                  [&](std::uint32_t mask, const ServiceStatusProcess& status) {
                      std::lock_guard lock(mutex);
                      masksMatch = masksMatch && mask == NotifyMaskOfState(status.currentState);
                      states.push_back(status.currentState);
                  },
                  subscription),
              kErrorSuccess);
    const auto last = [&] {
        std::lock_guard lock(mutex);
        return states.empty() ? 0U : states.back();
    };
    // Whether the current state comes first is the manager's choice; the stand-in sends it.
    WaitUntil([&] { return last() != 0; }, std::chrono::seconds(2));
    ASSERT_EQ(TestService({"-K"}).exitCode, 0);
    ASSERT_TRUE(WaitUntil([&] { return last() == kServiceStopped; }));
    ASSERT_EQ(TestService({"-S"}).exitCode, 0);
    ASSERT_TRUE(WaitUntil([&] { return last() == kServiceRunning; }));
    subscription.reset();

    std::lock_guard lock(mutex);
    EXPECT_TRUE(masksMatch);
    const std::vector<std::uint32_t> life{kServiceRunning,    kServiceStopPending, kServiceStopped,
                                          kServiceStartPending, kServiceRunning};
    std::size_t at = 0;
    for (std::size_t index = 0; index < states.size(); ++index) {
        if (index > 0) {
            EXPECT_NE(states[index], states[index - 1]) << "a repeat at " << index;
        }
        while (at < life.size() && life[at] != states[index]) ++at;
        EXPECT_LT(at, life.size()) << "state " << states[index] << " out of order at " << index;
        ++at;
    }
    const std::vector<std::uint32_t> seen(states.begin(), states.end());
    EXPECT_NE(std::find(seen.begin(), seen.end(), kServiceStopped), seen.end());
#ifndef _WIN32
    EXPECT_EQ(states.front(), kServiceRunning) << "the stand-in sends the current state first";
#endif
}

}  // namespace
}  // namespace vdm::test
