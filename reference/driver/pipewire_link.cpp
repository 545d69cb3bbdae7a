/*
 * Owns the connection to the PipeWire daemon and the thread that serves it. Connect builds it in
 * stages: event fd, thread loop, context, the running thread, then core and listener under the
 * loop's lock. The destructor undoes whichever stages were reached. A core error arrives on
 * PipeWire's thread and ends in MarkLost, which sets a flag and makes the event fd readable.
 */
#include "reference/driver/pipewire_link.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <pipewire/pipewire.h>

// PipeWire's calls are C macros, casts and designated initialisers included.
#pragma GCC diagnostic ignored "-Wold-style-cast"
#pragma GCC diagnostic ignored "-Wpedantic"

namespace vdm::vaudiod {

namespace {

const char* NonEmptyEnv(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : nullptr;
}

}  // namespace

struct PipeWireLink::CoreListener {
    spa_hook hook{};
    pw_core_events events{};
};

std::optional<std::filesystem::path> PipeWireLink::SocketPath() {
    const char* remote = NonEmptyEnv("PIPEWIRE_REMOTE");
    const std::filesystem::path name = remote != nullptr ? remote : "pipewire-0";
    // An absolute path needs no runtime folder and is returned as it stands; a plain name such as
    // "pw-1" is joined to the folder found below.
    if (name.is_absolute()) return name;
    const char* folder = NonEmptyEnv("PIPEWIRE_RUNTIME_DIR");
    if (folder == nullptr) folder = NonEmptyEnv("XDG_RUNTIME_DIR");
    if (folder == nullptr) return std::nullopt;
    return std::filesystem::path(folder) / name;
}

std::expected<std::unique_ptr<PipeWireLink>, std::string> PipeWireLink::Connect() {
    // pw_init works on the whole process, so later calls of Connect skip it and a concurrent first
    // call waits until it is done.
    static std::once_flag initialised;
    std::call_once(initialised, [] { pw_init(nullptr, nullptr); });

    std::unique_ptr<PipeWireLink> link(new PipeWireLink());
    link->lost_.Reset(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (!link->lost_) return std::unexpected(std::string("eventfd failed"));
    link->loop_ = pw_thread_loop_new("vdm-pipewire", nullptr);
    if (link->loop_ == nullptr) return std::unexpected(std::string("cannot make PipeWire's thread loop"));
    link->context_ = pw_context_new(pw_thread_loop_get_loop(link->loop_), nullptr, 0);
    if (link->context_ == nullptr) return std::unexpected(std::string("cannot make a PipeWire context"));
    if (pw_thread_loop_start(link->loop_) != 0) return std::unexpected(std::string("cannot start PipeWire's thread"));

    // The thread runs from here on. Being declared after link, the lock is released before link is
    // destroyed on the failing return below; pw_thread_loop_stop must not be called with the lock
    // held.
    Locked locked(*link);
    link->core_ = pw_context_connect(link->context_, nullptr, 0);
    if (link->core_ == nullptr) {
        return std::unexpected("cannot connect to the PipeWire daemon: " + std::string(std::strerror(errno)));
    }
    link->listener_ = std::make_unique<CoreListener>();
    link->listener_->events.version = PW_VERSION_CORE_EVENTS;
    link->listener_->events.error = &PipeWireLink::OnCoreError;
    // PipeWire keeps these pointers, so hook and events live on the heap with the link; returning
    // the unique_ptr moves none of them.
    pw_core_add_listener(link->core_, &link->listener_->hook, &link->listener_->events, link.get());
    return link;
}

PipeWireLink::~PipeWireLink() {
    // The thread stops first: no event arrives while the objects go.
    if (loop_ != nullptr) pw_thread_loop_stop(loop_);
    // The hook comes off while the core still exists, then core, context and loop go in the
    // reverse of the order they were made.
    if (listener_) spa_hook_remove(&listener_->hook);
    if (core_ != nullptr) pw_core_disconnect(core_);
    if (context_ != nullptr) pw_context_destroy(context_);
    if (loop_ != nullptr) pw_thread_loop_destroy(loop_);
}

PipeWireLink::Locked::Locked(PipeWireLink& link) : loop_(link.loop_) { pw_thread_loop_lock(loop_); }

PipeWireLink::Locked::~Locked() { pw_thread_loop_unlock(loop_); }

pw_loop* PipeWireLink::DataLoop() const noexcept {
    return pw_data_loop_get_loop(pw_context_get_data_loop(context_));
}

void PipeWireLink::MarkLost() noexcept {
    // Only the first caller gets past the exchange, so repeated errors write the event once. The
    // flag is set before the write, so whoever the event wakes finds Lost() true.
    if (lostFlag_.exchange(true, std::memory_order_acq_rel)) return;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(lost_.Get(), &one, sizeof one);
}

void PipeWireLink::OnCoreError(void* data, std::uint32_t id, int /*seq*/, int /*res*/, const char* /*message*/) {
    // The core's own errors are fatal to the connection (EPIPE: the daemon went away); a node's
    // errors are that node's.
    if (id == PW_ID_CORE) static_cast<PipeWireLink*>(data)->MarkLost();
}

}  // namespace vdm::vaudiod
