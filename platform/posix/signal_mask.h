// Which threads take the interrupt signals, and what a started program inherits of them.
//
// A signal sent to the process goes to any one thread that does not block it. The threads our
// code starts (platform::Thread) block the interrupt signals, so those reach the main thread or a
// thread made to wait for them: never the real-time audio thread (the handler's write would run
// in the audio loop) and never a thread about to end (a sanitizer's runtime, which holds a signal
// until its thread's next call into it, loses one that way). A program inherits the signal mask
// of the thread that starts it, so every start of a program gives it an empty one.
#pragma once

#include <signal.h>
#include <spawn.h>

namespace vdm::platform {

// SIGINT, SIGTERM and SIGHUP: the requests to end that a program handles.
const sigset_t& InterruptSignals();

// posix_spawn attributes that give the started program an empty signal mask.
class SpawnAttributes {
public:
    SpawnAttributes();
    ~SpawnAttributes();
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;

    const posix_spawnattr_t* get() const { return &attributes_; }

private:
    posix_spawnattr_t attributes_{};
};

// For a child between fork and exec (async-signal-safe): clears the inherited signal mask.
void ClearSignalMaskInChild();

}  // namespace vdm::platform
