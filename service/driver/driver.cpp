#include "service/driver/driver.h"

#include <chrono>
#include <thread>
#include <utility>

#include "platform/core/system_error.h"
#include "tools/plog/core/logger.h"

namespace vdm::service {

namespace {

// The driver answers a transfer on a device that is no longer there (or a driver process that is
// gone) with this code.
bool MeansDeviceGone(platform::SystemError code) { return code == platform::kErrorDevNotExist; }

}  // namespace

// One use of the file by Transfer or Cancel: counted in for its whole life.
class CDriver::FileUse {
public:
    explicit FileUse(const CDriver& driver) noexcept : driver_(driver) {
        driver_.users_.fetch_add(1, std::memory_order_seq_cst);
        file_ = driver_.file_.load(std::memory_order_seq_cst);
    }
    ~FileUse() { driver_.users_.fetch_sub(1, std::memory_order_acq_rel); }
    FileUse(const FileUse&) = delete;
    FileUse& operator=(const FileUse&) = delete;

    platform::ControlFile* File() const noexcept { return file_; }

private:
    const CDriver& driver_;
    platform::ControlFile* file_;
};

CDriver::CDriver() = default;

CDriver::~CDriver() {
    Close();
    if (watchedFile_) {
        watchedFile_->UnregisterHandleNotification();
        watchedFile_.reset();
    }
}

void CDriver::Attach(std::unique_ptr<platform::ControlFile> file) {
    std::shared_ptr<platform::ControlFile> previous;
    {
        const std::lock_guard lock(ioMutex_);
        previous = Retire();
        owned_ = std::shared_ptr<platform::ControlFile>(std::move(file));
        file_.store(owned_.get(), std::memory_order_seq_cst);
    }
    if (previous) {
        previous->Close();
    }
}

bool CDriver::Transfer(platform::TransferDirection direction, std::span<std::uint8_t> bytes) {
    const FileUse use(*this);
    platform::ControlFile* const file = use.File();
    if (file == nullptr || IsClosing()) {
        return false;
    }
    transferDone_.Reset();
    if (const auto started = file->StartTransfer(direction, bytes, transferDone_); !started) {
        if (MeansDeviceGone(started.error())) {
            gone_.store(true, std::memory_order_release);
            closing_.store(true, std::memory_order_seq_cst);
        }
        return false;
    }
    // A Cancel between the check above and the start found nothing to cancel: this one would then
    // wait for the driver.
    if (IsClosing()) {
        file->CancelAll();
    }
    static_cast<void>(transferDone_.Wait(std::chrono::milliseconds::max()));
    const auto moved = file->TransferResult();
    if (!moved && MeansDeviceGone(moved.error())) {
        gone_.store(true, std::memory_order_release);
        closing_.store(true, std::memory_order_seq_cst);
    }
    return !IsClosing() && moved && *moved == bytes.size();
}

void CDriver::Cancel() {
    closing_.store(true, std::memory_order_seq_cst);
    const FileUse use(*this);
    if (platform::ControlFile* const file = use.File()) {
        file->CancelAll();
    }
}

void CDriver::Close() {
    std::shared_ptr<platform::ControlFile> file;
    {
        const std::lock_guard lock(ioMutex_);
        file = Retire();
        if (file) {
            file->Close();
        }
    }
    // The last reference may go here, outside the mutex: the file's notification thread takes it.
}

std::shared_ptr<platform::ControlFile> CDriver::Retire() {
    platform::ControlFile* const file = file_.exchange(nullptr, std::memory_order_seq_cst);
    std::shared_ptr<platform::ControlFile> owned = std::move(owned_);
    owned_.reset();
    if (file == nullptr) {
        return owned;
    }
    // A Transfer that read the pointer before it went may still be about to start: cancel again
    // until no use is left. Cancelled transfers end at once, so this waits for a moment only.
    for (;;) {
        file->CancelAll();
        if (users_.load(std::memory_order_seq_cst) == 0) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    return owned;
}

void CDriver::WatchRemoval() {
    if (watchedFile_) {
        watchedFile_->UnregisterHandleNotification();
        watchedFile_.reset();
    }
    SetState(RemovalState::open);
    std::shared_ptr<platform::ControlFile> file;
    {
        const std::lock_guard lock(ioMutex_);
        file = owned_;
    }
    if (!file) {
        return;
    }
    if (const auto registered =
            file->RegisterHandleNotification([this](platform::HandleEvent event) { OnHandleEvent(event); });
        !registered) {
        LOG_ERROR << "CM_Register_Notification failed, error " << registered.error();
        return;
    }
    watchedFile_ = std::move(file);
}

RemovalState CDriver::State() const {
    const std::lock_guard lock(stateMutex_);
    return state_;
}

RemovalState CDriver::WaitWhileRemovalRequested() {
    std::unique_lock lock(stateMutex_);
    stateChanged_.wait(lock, [this] { return state_ != RemovalState::removalRequested; });
    return state_;
}

void CDriver::SetState(RemovalState state) {
    {
        const std::lock_guard lock(stateMutex_);
        state_ = state;
    }
    stateChanged_.notify_all();
}

void CDriver::OnHandleEvent(platform::HandleEvent event) {
    switch (event) {
        case platform::HandleEvent::queryRemove: {
            SetState(RemovalState::removalRequested);
            Cancel();
            break;
        }
        case platform::HandleEvent::queryRemoveFailed:
            SetState(RemovalState::removalCancelled);
            break;
        case platform::HandleEvent::removePending:
        case platform::HandleEvent::removeComplete:
            SetState(RemovalState::removed);
            break;
        default:
            break;
    }
}

}  // namespace vdm::service
