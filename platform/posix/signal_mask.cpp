/*
 * Builds the set of interrupt signals once, on first use, and empties the signal mask of started
 * programs by two routes: attributes for posix_spawn, or a direct call in a forked child.
 */
#include "platform/posix/signal_mask.h"

#include <initializer_list>

namespace vdm::platform {

const sigset_t& InterruptSignals() {
    static const sigset_t signals = [] {
        sigset_t set;
        sigemptyset(&set);
        for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, signalNumber);
        return set;
    }();
    return signals;
}

SpawnAttributes::SpawnAttributes() {
    posix_spawnattr_init(&attributes_);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes_, &none);
    // Without this flag posix_spawn ignores the mask set above.
    posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK);
}

SpawnAttributes::~SpawnAttributes() { posix_spawnattr_destroy(&attributes_); }

void ClearSignalMaskInChild() {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

}  // namespace vdm::platform
