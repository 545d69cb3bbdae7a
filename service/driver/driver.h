// One opened control file of one virtual device: blocking chunk transfers, their cancellation,
// and the follow-up of a removal request for the device (the handle notifications).
//
// Threads: Transfer runs on the instance's audio loop only, one at a time, and takes no lock: it
// announces itself in a use count, then reads the file pointer. Cancel may come from any thread and
// is lock-free too. Attach and Close may come from any thread; the I/O mutex orders them (never
// taken by Transfer or Cancel). A closer takes the file pointer out, then cancels until no
// Transfer or Cancel uses the file any more, and only then closes and releases it: the closer
// waits for the audio loop, never the other way round. Handle notifications arrive on a system
// thread. Lock order: ioMutex_ before stateMutex_.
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
    bool IsOpen() const noexcept { return file_.load(std::memory_order_acquire) != nullptr; }

    // The closing flag: set by Cancel and when the device went away, cleared by the instance thread
    // before each open (with the gone flag).
    bool IsClosing() const noexcept { return closing_.load(std::memory_order_acquire); }
    void ClearClosing() noexcept {
        gone_.store(false, std::memory_order_release);
        closing_.store(false, std::memory_order_release);
    }
    // A transfer failed because the device is no longer there (the driver removed it, or the
    // driver's process went away): the file is useless, a removal without notice.
    bool IsGone() const noexcept { return gone_.load(std::memory_order_acquire); }

    // One overlapped read or write of every byte of `bytes`, waiting without time limit. True only
    // when the closing flag is still clear and exactly that many bytes moved. A failure saying the
    // device is gone sets the gone and closing flags.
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
    class FileUse;

    // With ioMutex_ held: takes the file out and waits until nobody uses it; the owning pointer.
    std::shared_ptr<platform::ControlFile> Retire();
    void OnHandleEvent(platform::HandleEvent event);
    void SetState(RemovalState state);

    std::mutex ioMutex_;
    // The file Transfer and Cancel use, and how many of them are using it. A user counts itself in
    // before it reads the pointer, a closer takes the pointer out before it reads the count (both
    // sequentially consistent): either the user sees no file, or the closer sees the user and
    // waits. (Not atomic<shared_ptr>: libstdc++ 12's unlocks its loads without release ordering, a
    // race ThreadSanitizer rightly reports.)
    std::atomic<platform::ControlFile*> file_{nullptr};
    mutable std::atomic<std::uint32_t> users_{0};
    // Owns file_'s object; written under ioMutex_ only.
    std::shared_ptr<platform::ControlFile> owned_;
    std::atomic<bool> closing_{false};
    std::atomic<bool> gone_{false};
    platform::ManualResetEvent transferDone_;

    mutable std::mutex stateMutex_;
    std::condition_variable stateChanged_;
    RemovalState state_ = RemovalState::none;
    // The file whose notifications are registered; it outlives its handle's close so that the
    // removal's outcome still arrives. Touched by the instance thread only.
    std::shared_ptr<platform::ControlFile> watchedFile_;
};

}  // namespace vdm::service
