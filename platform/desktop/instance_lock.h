// One running instance per lock name and user, and the request a second start sends to the first
// ("come forward": show your window).
//
// Linux: the lock is "<name>.lock" in the user's runtime folder ($XDG_RUNTIME_DIR, or else a
// private folder of the user's own, $TMPDIR/vdm-<uid>, mode 0700), opened without following links
// and held with an exclusive flock for the run: the lock dies with its process, so a file left by
// a killed instance never blocks. The holder listens on "<name>.sock" beside it; a second start
// connects and sends one line.
// Windows: the lock is "<name>.lock" in the user's temporary folder, deleted and created anew
// exclusively, kept open with no sharing. A second start looks for the first one's top-level
// window by its exact title and restores, shows and brings it to the foreground.
//
// Threads: an InstanceLock is owned by the thread that took it; on Linux the come-forward callback
// runs on the lock's own thread.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/core/system_error.h"

namespace vdm::platform {

// The folder of the lock files (created on Linux when it is the private fallback): fails with
// kErrorAccessDenied for a fallback folder that is not the user's own or not mode 0700.
SystemResult<std::filesystem::path> InstanceLockFolder();

class InstanceLock {
public:
    using ComeForward = std::function<void()>;

    // Takes the lock `name` in `folder`. kErrorAlreadyExists: another instance holds it (on
    // Windows also: its file cannot be replaced). Linux starts answering come-forward requests,
    // each by one call of `comeForward` (which may be empty).
    static SystemResult<std::unique_ptr<InstanceLock>> Acquire(const std::filesystem::path& folder,
                                                               const std::string& name, ComeForward comeForward);

    virtual ~InstanceLock() = default;
    // Stops answering, closes and deletes the lock file (and the socket); failures are ignored and
    // a second call does nothing. The destructor releases too.
    virtual void Release() noexcept = 0;
};

// What a second start does: asks the instance that holds `name` in `folder` to come forward
// (Linux), or looks for the top-level window titled `title` and brings it forward (Windows).
// kErrorNotFound when no instance or window answered.
SystemError AskInstanceToComeForward(const std::filesystem::path& folder, const std::string& name,
                                     const std::string& title);

}  // namespace vdm::platform
