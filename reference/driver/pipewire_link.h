// The driver's connection to the PipeWire daemon of its session, when there is one: a PipeWire
// thread loop (its own thread, where PipeWire's events arrive), a context and the core. The
// daemon's loop thread creates and destroys the link and everything made through it, always under
// the thread loop's lock (Locked); PipeWire's thread only reports the loss of the connection,
// through LostEvent, which the daemon's loop watches. The real-time data thread the context runs
// belongs to the nodes (pipewire_node.h).
#pragma once

#include <atomic>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/core/unique_fd.h"

struct pw_thread_loop;
struct pw_context;
struct pw_core;
struct pw_loop;

namespace vdm::vaudiod {

class PipeWireLink {
public:
    // Where the session's PipeWire socket is: PIPEWIRE_REMOTE (a name, or an absolute path) in
    // PIPEWIRE_RUNTIME_DIR, else XDG_RUNTIME_DIR; nothing when neither folder is set.
    static std::optional<std::filesystem::path> SocketPath();

    // Connects to the daemon at SocketPath(); the reason when it cannot.
    static std::expected<std::unique_ptr<PipeWireLink>, std::string> Connect();
    ~PipeWireLink();
    PipeWireLink(const PipeWireLink&) = delete;
    PipeWireLink& operator=(const PipeWireLink&) = delete;

    // Readable (an eventfd) once the connection is lost; Lost() tells the same.
    int LostEvent() const noexcept { return lost_.Get(); }
    bool Lost() const noexcept { return lostFlag_.load(std::memory_order_acquire); }

    // The thread loop's lock, held while the daemon's thread uses anything of the link.
    class Locked {
    public:
        explicit Locked(PipeWireLink& link);
        ~Locked();
        Locked(const Locked&) = delete;
        Locked& operator=(const Locked&) = delete;

    private:
        pw_thread_loop* loop_;
    };

    // Under the lock: the core to make nodes on, and the loop of the context's real-time thread.
    pw_core* Core() const noexcept { return core_; }
    pw_loop* DataLoop() const noexcept;

private:
    PipeWireLink() = default;
    void MarkLost() noexcept;
    static void OnCoreError(void* data, std::uint32_t id, int seq, int res, const char* message);

    pw_thread_loop* loop_ = nullptr;
    pw_context* context_ = nullptr;
    pw_core* core_ = nullptr;
    struct CoreListener;
    std::unique_ptr<CoreListener> listener_;
    platform::UniqueFd lost_;
    std::atomic<bool> lostFlag_{false};
};

}  // namespace vdm::vaudiod
