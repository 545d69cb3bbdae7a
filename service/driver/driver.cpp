#include "service/driver/driver.h"

#include <chrono>
#include <utility>

#include "service/log/logger.h"

namespace vdm::service {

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
        previous = ExchangeFile(std::shared_ptr<platform::ControlFile>(std::move(file)));
    }
    if (previous) {
        previous->Close();
    }
}

bool CDriver::Transfer(platform::TransferDirection direction, std::span<std::uint8_t> bytes) {
    const std::shared_ptr<platform::ControlFile> file = LoadFile();
    if (!file || IsClosing()) {
        return false;
    }
    transferDone_.Reset();
    if (!file->StartTransfer(direction, bytes, transferDone_)) {
        return false;
    }
    // A Cancel between the check above and the start found nothing to cancel: this one would then
    // wait for the driver.
    if (IsClosing()) {
        file->CancelAll();
    }
    static_cast<void>(transferDone_.Wait(std::chrono::milliseconds::max()));
    const auto moved = file->TransferResult();
    return !IsClosing() && moved && *moved == bytes.size();
}

void CDriver::Cancel() {
    const std::lock_guard lock(ioMutex_);
    closing_.store(true, std::memory_order_release);
    if (const std::shared_ptr<platform::ControlFile> file = LoadFile()) {
        file->CancelAll();
    }
}

void CDriver::Close() {
    std::shared_ptr<platform::ControlFile> file;
    {
        const std::lock_guard lock(ioMutex_);
        file = ExchangeFile(nullptr);
        if (file) {
            file->CancelAll();
            file->Close();
        }
    }
    // The last reference may go here, outside the mutex: the file's notification thread takes it.
}

void CDriver::WatchRemoval() {
    if (watchedFile_) {
        watchedFile_->UnregisterHandleNotification();
        watchedFile_.reset();
    }
    SetState(RemovalState::open);
    std::shared_ptr<platform::ControlFile> file = LoadFile();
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

std::shared_ptr<platform::ControlFile> CDriver::LoadFile() const {
    const std::lock_guard lock(fileMutex_);
    return file_;
}

std::shared_ptr<platform::ControlFile> CDriver::ExchangeFile(std::shared_ptr<platform::ControlFile> file) {
    const std::lock_guard lock(fileMutex_);
    file_.swap(file);
    return file;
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
            const std::lock_guard lock(ioMutex_);
            closing_.store(true, std::memory_order_release);
            if (const std::shared_ptr<platform::ControlFile> file = LoadFile()) {
                file->CancelAll();
            }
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
