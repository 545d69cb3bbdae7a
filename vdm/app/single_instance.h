// One manager per user and mode. The first start holds the lock for its run and answers
// "come forward" requests; a second start asks the first to bring its window to the front and
// ends (exit code 0).
//
// Threads: the main flow creates and releases the lock on the UI thread; the come-forward
// callback runs on the lock's own thread (Linux) and must hand window work to the UI thread.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace vdm::platform {
class InstanceLock;
}

namespace vdm::app {

inline constexpr std::string_view kLockNameTray = "tolvixquorvanecldrv";
inline constexpr std::string_view kLockNameNoTray = "tolvixquorvanecldrvadmin";
inline constexpr std::string_view kLockNameBrowser = "tolvixquorvanecldrvbrowser";

// The lock of a run: the browser mode's own, the one without a tray (-t, or elevated, which never
// shows a tray), or the one with the tray.
std::string_view LockName(bool browser, bool trayDisabled) noexcept;

enum class InstanceStart {
    first,    // this process holds the lock: run
    another,  // another instance holds it and was asked to come forward: end with exit code 0
};

class SingleInstance {
public:
    SingleInstance();
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Takes the lock `lockName`; `comeForward` answers a later start's request. When another
    // instance holds it, that one is asked to come forward (its window found by `title` on
    // Windows). The error text tells why the lock's folder cannot be used.
    std::expected<InstanceStart, std::string> Create(std::string_view lockName, const std::string& title,
                                                     std::function<void()> comeForward);
    // Closes and deletes the lock file (and its socket); a second call does nothing.
    void Release() noexcept;

private:
    std::unique_ptr<platform::InstanceLock> lock_;
};

// The process's one instance lock, for the main flow.
std::expected<InstanceStart, std::string> CreateSingleInstance(std::string_view lockName, const std::string& title,
                                                               std::function<void()> comeForward);
void ReleaseSingleInstance() noexcept;

}  // namespace vdm::app
