// One opened control file of one virtual device: blocking chunk transfers, their cancellation,
// and the follow-up of a removal request for the device (the handle notifications).
//
// Threads: Transfer runs on the instance's audio loop only, one at a time. Cancel and Close may
// come from any thread; the I/O mutex orders them, and the file is published under a mutex of its
// own so that Transfer reads it without waiting for them. Handle notifications arrive on a system thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>

#include "platform/devices/control_file.h"
#include "platform/core/event.h"

namespace vdm::service {

enum class RemovalState : int {
    none = 0,
    open = 1,
    removalRequested = 2,
    removalCancelled = 3,
    removed = 4,
};

class CDriver {
public:
    CDriver();
    virtual ~CDriver();
    CDriver(const CDriver&) = delete;
    CDriver& operator=(const CDriver&) = delete;

    // Stores a freshly opened file (the instance thread opens it); clears nothing else.
    void Attach(std::unique_ptr<platform::ControlFile> file);
    bool IsOpen() const { return LoadFile() != nullptr; }

    // The closing flag: set by Cancel, cleared by the instance thread before each open.
    bool IsClosing() const noexcept { return closing_.load(std::memory_order_acquire); }
    void ClearClosing() noexcept { closing_.store(false, std::memory_order_release); }

    // One overlapped read or write of every byte of `bytes`, waiting without time limit. True only
    // when the closing flag is still clear and exactly that many bytes moved.
    bool Transfer(platform::TransferDirection direction, std::span<std::uint8_t> bytes);
    // Sets the closing flag and cancels pending I/O.
    void Cancel();
    // Takes the file out, cancels its I/O and closes it.
    void Close();
    // Registers for the file's handle notifications; the removal state becomes "open".
    void WatchRemoval();

    RemovalState State() const;
    // Waits while a removal request is pending; returns the state then.
    RemovalState WaitWhileRemovalRequested();

private:
    std::shared_ptr<platform::ControlFile> LoadFile() const;
    std::shared_ptr<platform::ControlFile> ExchangeFile(std::shared_ptr<platform::ControlFile> file);
    void OnHandleEvent(platform::HandleEvent event);
    void SetState(RemovalState state);

    std::mutex ioMutex_;
    // Shared so that a Transfer in flight keeps the file alive while another thread closes it.
    // Copied and replaced under a mutex of its own, held for nothing else, so that Transfer never
    // waits for a Cancel or Close under way (libstdc++ 12's atomic<shared_ptr> unlocks its loads
    // without release ordering, a race ThreadSanitizer rightly reports).
    mutable std::mutex fileMutex_;
    std::shared_ptr<platform::ControlFile> file_;
    std::atomic<bool> closing_{false};
    platform::ManualResetEvent transferDone_;

    mutable std::mutex stateMutex_;
    std::condition_variable stateChanged_;
    RemovalState state_ = RemovalState::none;
    // The file whose notifications are registered; it outlives its handle's close so that the
    // removal's outcome still arrives. Touched by the instance thread only.
    std::shared_ptr<platform::ControlFile> watchedFile_;
};

}  // namespace vdm::service
