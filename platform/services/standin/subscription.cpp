// Status-change subscriptions of the Linux service control stand-in. While a supervisor runs, the
// subscription is one of its subscribers and gets every status it publishes; while none runs, the
// service is stopped (the status file tells the rest) and the subscription watches the service's
// run folder for the next supervisor's socket.
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include "platform/core/thread_start.h"

#include "platform/core/event.h"
#include "platform/services/service_control.h"
#include "platform/services/standin/protocol.h"
#include "platform/core/system_error.h"

namespace vdm::platform {

using namespace service_stand_in;

namespace {

class PosixSubscription final : public ServiceStatusSubscription {
public:
    PosixSubscription(std::string serviceName, ServiceStatusCallback callback)
        : folder_(ServiceRunFolder(serviceName)), callback_(std::move(callback)) {
        thread_ = Thread([this] { Watch(); });
    }

    ~PosixSubscription() override {
        cancel_.Set();
        thread_.Join();
    }

private:
    void Deliver(const ServiceStatusProcess& status) {
        if (status.currentState == lastState_) return;
        lastState_ = status.currentState;
        callback_(NotifyMaskOfState(status.currentState), status);
    }

    // Follows one supervisor until it goes; false when cancelled.
    bool FollowSupervisor(int socket) {
        if (!SendMessage(socket, Message{MessageKind::subscribe, 0, {}, {}})) return true;
        for (;;) {
            Message message;
            const ReceiveResult result = ReceiveMessage(socket, message, std::nullopt, cancel_.Native());
            if (result == ReceiveResult::cancelled) return false;
            if (result != ReceiveResult::message) return true;
            if (message.kind == MessageKind::status) Deliver(message.status);
        }
    }

    void Watch() {
        // Watched before each look at the socket, so that a supervisor arriving in between wakes
        // the wait. Its socket appears by rename, once it listens.
        const UniqueFd changes(inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
        bool watching = false;
        for (;;) {
            if (!watching && changes) {
                watching = inotify_add_watch(changes.Get(), folder_.c_str(),
                                             IN_CREATE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF) >= 0;
            }
            if (const UniqueFd socket = ConnectTo(folder_ / kSocketFile)) {
                if (!FollowSupervisor(socket.Get())) return;
                continue;
            }
            Deliver(StatusWithoutSupervisor(folder_));
            // Without a watch (no folder yet) look again now and then.
            constexpr int kLookAgainMs = 500;
            pollfd descriptors[2] = {{cancel_.Native(), POLLIN, 0}, {changes.Get(), POLLIN, 0}};
            const int ready = poll(descriptors, watching ? 2 : 1, watching ? -1 : kLookAgainMs);
            if (ready > 0 && (descriptors[0].revents & POLLIN) != 0) return;
            if (watching && (descriptors[1].revents & POLLIN) != 0) {
                alignas(inotify_event) char buffer[4096];
                ssize_t got = 0;
                while ((got = read(changes.Get(), buffer, sizeof buffer)) > 0) {
                    for (ssize_t at = 0; at < got;) {
                        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                        if ((event->mask & IN_IGNORED) != 0) watching = false;  // the folder went
                        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                    }
                }
            }
        }
    }

    std::filesystem::path folder_;
    ServiceStatusCallback callback_;
    ManualResetEvent cancel_;
    std::uint32_t lastState_ = 0;
    Thread thread_;
};

}  // namespace

SystemError SubscribeServiceStatus(const ServiceHandle& service, ServiceStatusCallback callback,
                                   std::unique_ptr<ServiceStatusSubscription>& subscription) {
    ServiceStatusProcess status;
    // The rights and the handle are those of a status query.
    if (const SystemError error = QueryServiceProcessStatus(service, status); error != kErrorSuccess) return error;
    try {
        subscription = std::make_unique<PosixSubscription>(service.State()->serviceName,
                                                           std::move(callback));
    } catch (const std::exception&) {
        return kErrorNotEnoughMemory;
    }
    return kErrorSuccess;
}

}  // namespace vdm::platform
