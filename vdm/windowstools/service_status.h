// Whether the processing service runs, as the page's footer shows it: a watch of the service
// control manager's status-change notifications, handed to a receiver.
//
// Threads: the watch runs on a thread of its own, and the notifications arrive on the
// subscription's thread; the receiver's StatusChange is called by one of them at a time, in the
// order the states were reached. ServiceStatus is one atomic word that any thread may read. The
// stop operation may be called from any thread (but not from the receiver) and returns once the
// watch has unsubscribed and ended.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

namespace vdm::windowstools {

// Notification masks: one bit per state (1 stopped, 2 start pending, 4 stop pending, 8 running,
// 16 continue pending, 32 pause pending, 64 paused). Only "running" counts as running.
inline constexpr std::uint32_t kNotifyStopped = 1;
inline constexpr std::uint32_t kNotifyRunning = 8;

// The last notification mask received, 0 before any.
class ServiceStatus {
public:
    std::uint32_t GetStatus() const noexcept { return status_.load(std::memory_order_acquire); }
    bool IsRunning() const noexcept { return GetStatus() == kNotifyRunning; }
    bool IsStopped() const noexcept { return GetStatus() == kNotifyStopped; }
    void StatusChange(std::uint32_t mask) noexcept { status_.store(mask, std::memory_order_release); }

private:
    std::atomic<std::uint32_t> status_{0};
};

// What the watch hands each notification's mask to.
class IServiceStatus {
public:
    virtual ~IServiceStatus() = default;
    virtual void StatusChange(std::uint32_t mask) = 0;
};

// The manager's receiver: keeps the status for the pages' question, and pushes running or not
// through `onChange` only when the mask differs from the last one.
class vdmServiceStatus final : public IServiceStatus {
public:
    explicit vdmServiceStatus(std::function<void(bool running)> onChange) : onChange_(std::move(onChange)) {}

    void StatusChange(std::uint32_t mask) override;

    bool IsRunning() const noexcept { return status_.IsRunning(); }
    const ServiceStatus& Status() const noexcept { return status_; }

private:
    ServiceStatus status_;
    std::function<void(bool)> onChange_;
};

// Ends a watch and waits for it; a second call does nothing.
using StopServiceWatch = std::function<void()>;

// Starts watching `serviceName` for `receiver`, which must outlive the watch. A service control
// manager that cannot be reached or a service that cannot be opened is logged at ERROR
// ("windows.OpenSCManager for %s: %s", "windows.OpenService for %s: %s") and ends the watch at
// once: the receiver hears nothing. Otherwise the receiver gets the current state once, unless a
// notification brought it first, and then every change.
StopServiceWatch NotifyServiceStatus(const std::string& serviceName, IServiceStatus& receiver);

}  // namespace vdm::windowstools
