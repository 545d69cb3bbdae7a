#include "platform/devices/device_interface.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <system_error>
#include "platform/core/thread_start.h"

#include "platform/devices/standin/wire_protocol.h"
#include "platform/core/text.h"
#include "platform/core/unique_fd.h"

namespace vdm::platform {
namespace {

namespace fs = std::filesystem;

// The folders of the class folder, each a present interface named by its symbolic link. Names
// starting with "." are folders still being built or on their way out.
std::vector<std::string> PresentInterfaces(const Guid& interfaceClass) {
    std::vector<std::string> links;
    std::error_code error;
    for (const fs::directory_entry& entry :
         fs::directory_iterator(stand_in::InterfaceClassFolder(interfaceClass), error)) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with('.') && entry.is_directory(error)) links.push_back(name);
    }
    std::sort(links.begin(), links.end());
    return links;
}

// Counted as the UTF-16 list Windows hands out: every path with its null, and the closing null.
std::uint32_t ListCharacters(const std::vector<std::string>& links) {
    std::size_t characters = 1;
    for (const std::string& link : links) characters += FromUtf8(link).size() + 1;
    return static_cast<std::uint32_t>(characters);
}

// What the watching thread and the registration share; the thread keeps it alive while it runs.
struct WatchState {
    UniqueFd inotify;
    UniqueFd stop;  // eventfd: readable once the registration ends
    InterfaceNotification::Callback callback;
    std::atomic<bool> stopping{false};

    WatchState(UniqueFd inotifyFd, UniqueFd stopFd, InterfaceNotification::Callback callbackToRun)
        : inotify(std::move(inotifyFd)), stop(std::move(stopFd)), callback(std::move(callbackToRun)) {}
};

void Deliver(WatchState& state, const inotify_event& event) {
    if ((event.mask & IN_ISDIR) == 0 || event.len == 0) return;
    const std::string name(event.name);
    if (name.empty() || name.starts_with('.')) return;
    if (state.stopping.load()) return;
    if ((event.mask & (IN_CREATE | IN_MOVED_TO)) != 0) {
        state.callback(InterfaceEvent::arrival, name);
    } else if ((event.mask & (IN_DELETE | IN_MOVED_FROM)) != 0) {
        state.callback(InterfaceEvent::removal, name);
    }
}

void Watch(const std::shared_ptr<WatchState>& state) {
    alignas(inotify_event) char buffer[16384];
    for (;;) {
        pollfd ready[2] = {{state->stop.Get(), POLLIN, 0}, {state->inotify.Get(), POLLIN, 0}};
        if (poll(ready, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if ((ready[0].revents & POLLIN) != 0 || state->stopping.load()) return;
        if ((ready[1].revents & (POLLERR | POLLNVAL)) != 0) return;
        if ((ready[1].revents & POLLIN) == 0) continue;
        const ssize_t got = read(state->inotify.Get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return;
        }
        for (std::size_t at = 0; at + sizeof(inotify_event) <= static_cast<std::size_t>(got);) {
            // The kernel pads every name so that the next event starts aligned.
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            Deliver(*state, *event);
            at += sizeof(inotify_event) + event->len;
        }
    }
}

class InotifyNotification final : public InterfaceNotification {
public:
    explicit InotifyNotification(std::shared_ptr<WatchState> state) : state_(std::move(state)) {
        thread_ = Thread([state = state_] { Watch(state); });
    }

    ~InotifyNotification() override {
        state_->stopping.store(true);
        const std::uint64_t one = 1;
        while (write(state_->stop.Get(), &one, sizeof one) < 0 && errno == EINTR) {
        }
        // Ended from one of its own callbacks the thread can not be waited for: it stops by
        // itself once the callback returns, and runs no other.
        if (thread_.IsCurrent()) {
            thread_.Detach();
        } else if (thread_.Joinable()) {
            thread_.Join();
        }
    }

private:
    std::shared_ptr<WatchState> state_;
    Thread thread_;
};

}  // namespace

std::expected<std::uint32_t, std::uint32_t> DeviceInterfaceListSize(const Guid& interfaceClass) {
    return ListCharacters(PresentInterfaces(interfaceClass));
}

std::expected<std::vector<std::string>, std::uint32_t> DeviceInterfaceList(const Guid& interfaceClass,
                                                                           std::uint32_t sizeInCharacters) {
    std::vector<std::string> links = PresentInterfaces(interfaceClass);
    if (ListCharacters(links) > sizeInCharacters) return std::unexpected(kCrBufferSmall);
    return links;
}

std::expected<std::unique_ptr<InterfaceNotification>, std::uint32_t> InterfaceNotification::Register(
    const Guid& interfaceClass, Callback callback) {
    if (!callback) return std::unexpected(kCrInvalidPointer);
    const fs::path folder = stand_in::InterfaceClassFolder(interfaceClass);
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) return std::unexpected(kCrFailure);
    UniqueFd inotifyFd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    UniqueFd stopFd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (!inotifyFd || !stopFd) return std::unexpected(kCrFailure);
    auto state = std::make_shared<WatchState>(std::move(inotifyFd), std::move(stopFd), std::move(callback));
    constexpr std::uint32_t kChanges = IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_ONLYDIR;
    if (inotify_add_watch(state->inotify.Get(), folder.c_str(), kChanges) < 0) return std::unexpected(kCrFailure);
    try {
        return std::make_unique<InotifyNotification>(std::move(state));
    } catch (const std::system_error&) {
        return std::unexpected(kCrOutOfMemory);
    }
}

}  // namespace vdm::platform
