// A service control manager to themselves for each test. On Linux: a fresh system root (the
// stand-in keeps its records, supervisors and logs in it), root rights, and at the end every
// supervisor and service of that root killed and the service log checked for sanitizer reports.
// Under wine: the prefix of the service tests (Wine's real service control manager), with the
// processing service, the test record and the event-log source removed before and after.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/registry.h"
#include "platform/services/service_control.h"
#include "tests/service/winservice/service_host_record.h"
#include "tests/support/registry_bytes.h"
#include "tests/support/run_process.h"
#include "tests/support/running_under_wine.h"
#include "tests/support/temporary_system_root.h"
#include "tests/support/wait_until.h"

namespace vdm::test {

inline constexpr std::string_view kEventSourceKey =
    "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\QUORVANE.CL.drv";
inline constexpr std::string_view kServiceKey = "SYSTEM\\CurrentControlSet\\Services\\TOLVIX QUORVANE.CL drv";

// A value as stored: its type and bytes.
struct StoredValue {
    std::uint32_t type = 0;
    std::vector<std::byte> data;
    friend bool operator==(const StoredValue&, const StoredValue&) = default;
};

class ServiceTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A built program run with `arguments`; its output with "\n" line ends.
    static ProcessResult Run(const std::string& program, const std::vector<std::string>& arguments,
                             const ProcessOptions& options = {});
    static ProcessResult TestService(const std::vector<std::string>& arguments) {
        return Run("vdm_test_service", arguments);
    }

    // The processing service's status through the service control manager; nothing when it is
    // not installed.
    static std::optional<platform::ServiceStatusProcess> Status();
    static std::uint32_t State();
    // Polls until `condition` holds; false when it still does not after `limit`.
    static bool WaitUntil(const std::function<bool()>& condition,
                          std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        return test::WaitUntil(condition, limit);
    }
    static bool WaitForState(std::uint32_t state) {
        return WaitUntil([state] { return State() == state; });
    }

    // A value in HKLM; nothing when it is not there.
    static std::optional<StoredValue> MachineValue(std::string_view key, std::string_view name);
    static bool MachineKeyExists(std::string_view key);

    static std::uint32_t Runs() { return ServiceHostRecord().Number(kRunsValue); }
    static std::uint32_t Stops() { return ServiceHostRecord().Number(kStopsValue); }
    static std::string Arguments() { return ServiceHostRecord().Text(kArgumentsValue); }
    static void SetBehaviour(std::string_view behaviour) { ServiceHostRecord().SetText(kBehaviourValue, behaviour); }

    // Linux: the service's log (the supervisor's lines and the service's output); whether a
    // supervisor runs for the service.
    static std::string ServiceLog();
    static bool SupervisorRuns();
    std::filesystem::path Root() const { return root_ ? root_->Path() : std::filesystem::path(); }

private:
    static void RemoveEverything();
    std::optional<TemporarySystemRoot> root_;  // Linux
};

}  // namespace vdm::test
