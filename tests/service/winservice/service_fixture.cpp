/*
 * Gives each service test a clean service control manager and reads the results from outside the
 * service's process. On Windows the manager and registry outlast a test, so RemoveEverything
 * clears them before and after it. Elsewhere each test has its own system root, and teardown kills
 * what still runs there, searches the log and only then drops the root. The lookups report
 * something absent as nullopt, 0, false or empty text instead of failing the test, so tests can
 * poll them while the service changes state.
 */
#include "tests/service/winservice/service_fixture.h"

#include <fstream>

#include "platform/core/elevation.h"
#include "platform/core/system_error.h"
#include "service/winservice/service_identity.h"
#include "tests/support/file_text.h"

#ifndef _WIN32
#include <signal.h>
#include <unistd.h>

#include "platform/services/standin/protocol.h"
#endif

namespace vdm::test {

namespace {

#ifndef _WIN32
// Every process whose environment names `root` as its system root: the supervisors and services
// the test's programs started there.
std::vector<pid_t> ProcessesOfRoot(const std::filesystem::path& root) {
    const std::string marker = "VDM_SYSROOT=" + root.string();
    std::vector<pid_t> found;
    // With the error code, a /proc that cannot be opened gives an empty range instead of an
    // exception.
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        // Only all-digit names are processes; the check also keeps std::stol from throwing on
        // names such as "self".
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = static_cast<pid_t>(std::stol(name));
        // TearDown kills every pid returned, so the test's own process must not be among them.
        if (pid == getpid()) continue;
        // If the process has ended meanwhile, the stream fails to open and the loop below finds
        // nothing.
        std::ifstream environ(entry.path() / "environ", std::ios::binary);
        std::string variable;
        // Entries in environ end with a NUL, so a value that holds a newline stays whole.
        while (std::getline(environ, variable, '\0')) {
            // The whole entry is compared, so the root /tmp/a does not match a process of /tmp/ab.
            if (variable == marker) {
                found.push_back(pid);
                break;
            }
        }
    }
    return found;
}
#endif

}  // namespace

void ServiceTest::SetUp() {
#ifdef _WIN32
    RemoveEverything();
#else
    if (!platform::IsElevated()) GTEST_SKIP() << "the service control stand-in lets only root install services";
    // Other users reach into it (the tests of who may do what run as one).
    root_.emplace("vdm-service");
#endif
}

void ServiceTest::TearDown() {
#ifdef _WIN32
    RemoveEverything();
#else
    // SetUp skipped the test before making a root; gtest still calls TearDown then.
    if (!root_) return;
    for (const pid_t pid : ProcessesOfRoot(root_->Path())) kill(pid, SIGKILL);
    // kill returns before the processes are gone. The wait lets them finish with the log and the
    // root; after five seconds teardown goes on regardless.
    WaitUntil([this] { return ProcessesOfRoot(root_->Path()).empty(); }, std::chrono::seconds(5));
    // Read before root_ is reset, since the log lies inside that root.
    const std::string log = ServiceLog();
    for (const char* report : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "WARNING: ThreadSanitizer",
                               "runtime error:"}) {
        EXPECT_EQ(log.find(report), std::string::npos) << "the service's processes reported:\n" << log;
    }
    root_.reset();
#endif
}

void ServiceTest::RemoveEverything() {
    // The result is dropped because -U exits with 1 when the service is not installed. It runs
    // first, as it stops a running service before the record is deleted.
    Run("vdm_test_service", {"-U"});
    ServiceHostRecord::Clear();
    // -U without -e leaves the event source in place, so it is deleted here.
    platform::RegistryKey::Root(platform::RegistryHive::localMachine).DeleteTree(kEventSourceKey).ignore();  // if any
}

ProcessResult ServiceTest::Run(const std::string& program, const std::vector<std::string>& arguments,
                               const ProcessOptions& options) {
    ProcessResult result = RunProcess(BuiltProgram(program), CommandLine(program, arguments), options);
    result.out = NormalizeNewlines(result.out);
    result.err = NormalizeNewlines(result.err);
    return result;
}

std::optional<platform::ServiceStatusProcess> ServiceTest::Status() {
    platform::ServiceHandle manager;
    platform::ServiceHandle service;
    if (platform::OpenServiceManager(platform::kScManagerConnect, manager) != platform::kErrorSuccess ||
        platform::OpenServiceHandle(manager, service::kServiceName, platform::kServiceQueryStatus, service) !=
            platform::kErrorSuccess) {
        return std::nullopt;
    }
    platform::ServiceStatusProcess status;
    if (platform::QueryServiceProcessStatus(service, status) != platform::kErrorSuccess) return std::nullopt;
    return status;
}

std::uint32_t ServiceTest::State() {
    const std::optional<platform::ServiceStatusProcess> status = Status();
    // 0 is not a service state, so waiting for a real state simply goes on while the service is
    // missing.
    return status ? status->currentState : 0;
}

std::optional<StoredValue> ServiceTest::MachineValue(std::string_view key, std::string_view name) {
    platform::RegistryKey opened;
    if (platform::RegistryKey::Root(platform::RegistryHive::localMachine).Open(key, platform::kKeyRead, opened) !=
        platform::kErrorSuccess) {
        return std::nullopt;
    }
    StoredValue value;
    std::uint32_t size = 0;
    // The first query passes no buffer and learns only the type and size, for example 4 for a
    // DWORD; the second fetches the bytes.
    if (opened.QueryValue(name, &value.type, nullptr, &size) != platform::kErrorSuccess) return std::nullopt;
    value.data.resize(size);
    if (size > 0 && opened.QueryValue(name, &value.type, value.data.data(), &size) != platform::kErrorSuccess) {
        return std::nullopt;
    }
    // The second query updates `size`, so a value that became shorter in between leaves no padding
    // at the end.
    value.data.resize(size);
    return value;
}

bool ServiceTest::MachineKeyExists(std::string_view key) {
    platform::RegistryKey opened;
    return platform::RegistryKey::Root(platform::RegistryHive::localMachine).Open(key, platform::kKeyRead, opened) ==
           platform::kErrorSuccess;
}

std::string ServiceTest::ServiceLog() {
#ifdef _WIN32
    return {};
#else
    return FileText(platform::service_stand_in::ServiceLogFile(service::kServiceName));
#endif
}

bool ServiceTest::SupervisorRuns() {
#ifdef _WIN32
    return false;
#else
    using namespace platform::service_stand_in;
    const std::filesystem::path pidFile = ServiceRunFolder(service::kServiceName) / kSupervisorPidFile;
    std::ifstream file(pidFile);
    long pid = 0;
    // A missing or unreadable pid file counts as no supervisor. Zero and negative numbers are
    // refused because kill would take them as process groups.
    if (!(file >> pid) || pid <= 0) return false;
    // Signal 0 delivers nothing and only checks that the process exists.
    return kill(static_cast<pid_t>(pid), 0) == 0;
#endif
}

}  // namespace vdm::test
