/*
 * Keeps one process-wide lock object and turns the attempt to take the lock into run, end quietly
 * or fail. Create finds the folder, tries the lock there and, only when it is already held, sends
 * the holder a request. Release gives the lock up; the static object's destructor does so at a
 * normal exit if it is still held.
 */
#include "vdm/app/single_instance.h"

#include "platform/desktop/instance_lock.h"

namespace vdm::app {

// Browser mode outweighs the tray setting. Each name is a lock of its own, so a browser-mode run
// does not keep a windowed one from starting.
std::string_view LockName(bool browser, bool trayDisabled) noexcept {
    if (browser) return kLockNameBrowser;
    return trayDisabled ? kLockNameNoTray : kLockNameTray;
}

// Defined here, where InstanceLock is a complete type, as unique_ptr needs to destroy it.
SingleInstance::SingleInstance() = default;
SingleInstance::~SingleInstance() { Release(); }

std::expected<InstanceStart, std::string> SingleInstance::Create(std::string_view lockName, const std::string& title,
                                                                 std::function<void()> comeForward) {
    const auto folder = platform::InstanceLockFolder();
    if (!folder) return std::unexpected("no folder for the instance lock: " + folder.error().textWithoutLineEnd());
    auto lock = platform::InstanceLock::Acquire(*folder, std::string(lockName), std::move(comeForward));
    if (lock) {
        lock_ = std::move(*lock);
        return InstanceStart::first;
    }
    if (lock.error() != platform::kErrorAlreadyExists) {
        return std::unexpected("cannot take the instance lock: " + lock.error().textWithoutLineEnd());
    }
    // Whether anyone answered or not, this start ends.
    platform::AskInstanceToComeForward(*folder, std::string(lockName), title).ignore();
    return InstanceStart::another;
}

void SingleInstance::Release() noexcept {
    if (lock_) lock_->Release();
    lock_.reset();
}

namespace {

SingleInstance& ProcessInstance() {
    static SingleInstance instance;
    return instance;
}

}  // namespace

std::expected<InstanceStart, std::string> CreateSingleInstance(std::string_view lockName, const std::string& title,
                                                               std::function<void()> comeForward) {
    return ProcessInstance().Create(lockName, title, std::move(comeForward));
}

void ReleaseSingleInstance() noexcept { ProcessInstance().Release(); }

}  // namespace vdm::app
