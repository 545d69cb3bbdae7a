#include "vdm/windowstools/service_status.h"

#include <condition_variable>
#include <memory>
#include <mutex>

#include "platform/core/thread_start.h"
#include "platform/services/service_control.h"
#include "tools/plog/log.h"

namespace vdm::windowstools {

namespace {

struct Watch {
    std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    platform::Thread thread;
    std::once_flag stopped;

    // A watch whose stop operation was dropped uncalled still ends with it.
    ~Watch() {
        if (!thread.Joinable()) return;
        {
            const std::lock_guard lock(mutex);
            stopping = true;
        }
        wake.notify_all();
        thread.Join();
    }
};

void RunWatch(Watch& watch, const std::string& serviceName, IServiceStatus& receiver) {
    platform::ServiceHandle manager;
    if (const auto error = platform::OpenServiceManager(platform::kScManagerConnect, manager); error.failed()) {
        plog::Level(plog::kError, "windows.OpenSCManager for %s: %s", serviceName, error.textWithoutLineEnd());
        return;
    }
    platform::ServiceHandle service;
    if (const auto error = platform::OpenServiceHandle(manager, serviceName, platform::kServiceQueryStatus, service);
        error.failed()) {
        plog::Level(plog::kError, "windows.OpenService for %s: %s", serviceName, error.textWithoutLineEnd());
        return;
    }

    // The notifications and the one question below reach the receiver one at a time, and the
    // answer only while no notification has come: it may be older than one.
    std::mutex delivering;
    bool notified = false;
    std::unique_ptr<platform::ServiceStatusSubscription> subscription;
    platform::SubscribeServiceStatus(
        service,
        [&](std::uint32_t mask, const platform::ServiceStatusProcess&) {
            const std::lock_guard lock(delivering);
            notified = true;
            receiver.StatusChange(mask);
        },
        subscription)
        .ignore();  // without a subscription the page keeps the state asked for below
    // A manager started while the service already runs shows it running, whether or not the
    // system sends the current state on subscribing.
    platform::ServiceStatusProcess status;
    if (platform::QueryServiceProcessStatus(service, status).ok()) {
        const std::lock_guard lock(delivering);
        if (!notified) receiver.StatusChange(platform::NotifyMaskOfState(status.currentState));
    }

    std::unique_lock lock(watch.mutex);
    watch.wake.wait(lock, [&] { return watch.stopping; });
    lock.unlock();
    subscription.reset();  // unsubscribes and waits for a callback in progress
}

}  // namespace

void vdmServiceStatus::StatusChange(std::uint32_t mask) {
    if (mask == status_.GetStatus()) return;
    status_.StatusChange(mask);
    if (onChange_) onChange_(mask == kNotifyRunning);
}

StopServiceWatch NotifyServiceStatus(const std::string& serviceName, IServiceStatus& receiver) {
    auto watch = std::make_shared<Watch>();
    watch->thread = platform::Thread([watch = watch.get(), serviceName, &receiver] { RunWatch(*watch, serviceName, receiver); });
    return [watch] {
        std::call_once(watch->stopped, [&] {
            {
                const std::lock_guard lock(watch->mutex);
                watch->stopping = true;
            }
            watch->wake.notify_all();
            watch->thread.Join();
        });
    };
}

}  // namespace vdm::windowstools
