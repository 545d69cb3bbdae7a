#include "tests/service/winservice/service_fixture.h"

#include <array>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "platform/core/elevation.h"
#include "platform/core/environment.h"
#include "platform/core/system_error.h"
#include "platform/core/text.h"
#include "service/winservice/service_identity.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <unistd.h>

#include "platform/services/standin/protocol.h"
#endif

namespace vdm::test {

std::vector<std::byte> Utf16Z(std::string_view text) {
    std::vector<std::byte> data;
    for (const char16_t unit : platform::FromUtf8(text)) {
        data.push_back(static_cast<std::byte>(unit & 0xFF));
        data.push_back(static_cast<std::byte>(unit >> 8));
    }
    data.insert(data.end(), 2, std::byte{0});
    return data;
}

std::vector<std::byte> Dword(std::uint32_t value) {
    std::vector<std::byte> data;
    for (int shift = 0; shift < 32; shift += 8) data.push_back(static_cast<std::byte>((value >> shift) & 0xFF));
    return data;
}

bool RunningUnderWine() {
#ifdef _WIN32
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
    return false;
#endif
}

namespace {

#ifndef _WIN32
// Every process whose environment names `root` as its system root: the supervisors and services
// the test's programs started there.
std::vector<pid_t> ProcessesOfRoot(const std::filesystem::path& root) {
    const std::string marker = "VDM_SYSROOT=" + root.string();
    std::vector<pid_t> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = static_cast<pid_t>(std::stol(name));
        if (pid == getpid()) continue;
        std::ifstream environ(entry.path() / "environ", std::ios::binary);
        std::string variable;
        while (std::getline(environ, variable, '\0')) {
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
    std::random_device random;
    root_ = std::filesystem::temp_directory_path() /
            ("vdm-service-" + std::to_string(random()) + "-" + std::to_string(random()));
    std::filesystem::create_directories(root_);
    // Other users reach into it (the tests of who may do what run as one).
    std::filesystem::permissions(root_, std::filesystem::perms(0755));
    ASSERT_TRUE(platform::SetEnv("VDM_SYSROOT", root_.string()));
#endif
}

void ServiceTest::TearDown() {
#ifdef _WIN32
    RemoveEverything();
#else
    if (root_.empty()) return;
    for (const pid_t pid : ProcessesOfRoot(root_)) kill(pid, SIGKILL);
    WaitUntil([this] { return ProcessesOfRoot(root_).empty(); }, std::chrono::seconds(5));
    const std::string log = ServiceLog();
    for (const char* report : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "WARNING: ThreadSanitizer",
                               "runtime error:"}) {
        EXPECT_EQ(log.find(report), std::string::npos) << "the service's processes reported:\n" << log;
    }
    platform::UnsetEnv("VDM_SYSROOT");
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
#endif
}

void ServiceTest::RemoveEverything() {
    Run("vdm_test_service", {"-U"});
    ServiceHostRecord::Clear();
    platform::RegistryKey::Root(platform::RegistryHive::localMachine).DeleteTree(kEventSourceKey);
}

ProcessResult ServiceTest::Run(const std::string& program, const std::vector<std::string>& arguments,
                               const ProcessOptions& options) {
    std::vector<std::string> all{program};
    all.insert(all.end(), arguments.begin(), arguments.end());
    ProcessResult result = RunProcess(BuiltProgram(program), all, options);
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
    return status ? status->currentState : 0;
}

bool ServiceTest::WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::optional<StoredValue> ServiceTest::MachineValue(std::string_view key, std::string_view name) {
    platform::RegistryKey opened;
    if (platform::RegistryKey::Root(platform::RegistryHive::localMachine).Open(key, platform::kKeyRead, opened) !=
        platform::kErrorSuccess) {
        return std::nullopt;
    }
    StoredValue value;
    std::uint32_t size = 0;
    if (opened.QueryValue(name, &value.type, nullptr, &size) != platform::kErrorSuccess) return std::nullopt;
    value.data.resize(size);
    if (size > 0 && opened.QueryValue(name, &value.type, value.data.data(), &size) != platform::kErrorSuccess) {
        return std::nullopt;
    }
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
    std::ifstream file(platform::service_stand_in::ServiceLogFile(service::kServiceName));
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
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
    if (!(file >> pid) || pid <= 0) return false;
    return kill(static_cast<pid_t>(pid), 0) == 0;
#endif
}

}  // namespace vdm::test
