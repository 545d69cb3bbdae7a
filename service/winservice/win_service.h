// The service objects: CWinService installs, starts, stops, configures and removes its service
// through the service control manager, and hands the process over to the manager's dispatcher
// when the program runs as that service; CProcessWinService is the processing service itself.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/core/event.h"
#include "platform/services/service_control.h"

namespace vdm::service {

// Stop waits for the service to report "stopped": it sleeps the wait hint of the last status, but
// at least kStopMinimumSleep between two queries, and gives up after kStopWaitLimit.
inline constexpr std::chrono::milliseconds kStopMinimumSleep{50};
inline constexpr std::chrono::seconds kStopWaitLimit{30};

// What the service control manager does when the service's process fails.
struct FailureActionsSettings {
    std::uint32_t resetPeriodSeconds = 0;
    std::optional<std::string> rebootMessage;
    std::optional<std::string> command;
    std::span<const platform::ServiceAction> actions;
};

class CWinService {
public:
    virtual ~CWinService() = default;
    CWinService(const CWinService&) = delete;
    CWinService& operator=(const CWinService&) = delete;

    // Called by the control handler for the stop and shutdown controls, which it has already
    // acknowledged with "stop pending"; pause and continue are never accepted.
    virtual void OnStop() {}
    virtual void OnShutdown() {}
    virtual void OnPause() {}
    virtual void OnContinue() {}
    // The service's work, on the service's own thread, with its words (its name's words first);
    // returns when the service is to stop.
    virtual int Run(std::span<const std::string> /*arguments*/) { return 0; }

    // Each is true on success. `parameters` is the service parameters text stored beside the
    // service ("Parameters"); empty stores nothing (SetParameters: deletes the stored text).
    bool Install(const std::string& parameters);
    bool Uninstall();
    bool Start(const std::string& parameters);
    bool Stop();
    bool SetParameters(const std::string& parameters);
    // Blocks in the dispatcher for the whole life of the service; false when the process was not
    // started by the service control manager.
    bool RunAsService();

    const std::string& ServiceName() const noexcept { return serviceName_; }
    const std::string& DisplayName() const noexcept { return displayName_; }
    const std::string& Description() const noexcept { return description_; }
    const FailureActionsSettings& FailureActions() const noexcept { return failureActions_; }

protected:
    CWinService() = default;

    std::string serviceName_;
    std::string displayName_;
    std::string description_;
    FailureActionsSettings failureActions_;

private:
    // Opens the manager and the service with full access.
    bool OpenService(platform::ServiceHandle& manager, platform::ServiceHandle& service) const;
    bool Exists() const;
    std::optional<platform::ServiceStatusProcess> QueryStatus() const;
};

// The program entry as the processing service calls it again, on the service's thread.
using ProgramEntryFunction =
    std::function<int(std::span<const std::string> arguments, std::string_view engineLibraryFile)>;

// The processing service: stop and shutdown signal the stop event, which ends the processing that
// Run started through the program entry.
class CProcessWinService final : public CWinService {
public:
    CProcessWinService(platform::ManualResetEvent& stopEvent, std::string_view engineLibraryFile,
                       ProgramEntryFunction programEntry);

    // Both throw EventError "Cannot open set event" when the event cannot be signalled.
    void OnStop() override;
    void OnShutdown() override;
    int Run(std::span<const std::string> arguments) override;

private:
    platform::ManualResetEvent& stopEvent_;
    std::string engineLibraryFile_;
    ProgramEntryFunction programEntry_;
};

}  // namespace vdm::service
