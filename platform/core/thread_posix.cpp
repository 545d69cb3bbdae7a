#include "platform/core/thread.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>

#include <string>

namespace vdm::platform {

namespace {

thread_local std::string threadName;

// The kernel keeps 15 bytes of a thread name; cut before a UTF-8 continuation byte so the name
// debuggers show stays valid text.
std::string SystemThreadName(std::string_view name) {
    constexpr std::size_t kMaxBytes = 15;
    if (name.size() <= kMaxBytes) return std::string(name);
    std::size_t length = kMaxBytes;
    while (length > 0 && (static_cast<unsigned char>(name[length]) & 0xC0U) == 0x80U) --length;
    return std::string(name.substr(0, length));
}

}  // namespace

std::uint32_t CurrentThreadId() noexcept { return static_cast<std::uint32_t>(gettid()); }

void SetCurrentThreadName(std::string_view name) {
    threadName = name;
    pthread_setname_np(pthread_self(), SystemThreadName(name).c_str());  // a debugging aid: failure ignored
}

const std::string& CurrentThreadName() noexcept { return threadName; }

namespace {

constexpr int kTimeCriticalFifoPriority = 80;
constexpr int kTimeCriticalNice = -15;
constexpr int kAboveNormalNice = -5;

// The ordinary policy for the calling thread; Linux keeps policies per thread.
bool UseOrdinaryPolicy() noexcept {
    const sched_param parameters{};
    return pthread_setschedparam(pthread_self(), SCHED_OTHER, &parameters) == 0;
}

// Nice values belong to the thread on Linux (setpriority on its id). Tries `wanted`, then each
// value towards 0 down to `floor`: an unprivileged process may lower nice only to RLIMIT_NICE.
bool SetNice(int wanted, int floor) noexcept {
    for (int value = wanted; value <= floor; ++value) {
        if (setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), value) == 0) return true;
    }
    return false;
}

bool UseFifo() noexcept {
    int priority = std::min(kTimeCriticalFifoPriority, sched_get_priority_max(SCHED_FIFO));
    if (geteuid() != 0) {
        rlimit limit{};
        if (getrlimit(RLIMIT_RTPRIO, &limit) != 0 || limit.rlim_cur == 0) return false;
        if (limit.rlim_cur != RLIM_INFINITY) {
            priority = std::min(priority, static_cast<int>(limit.rlim_cur));
        }
    }
    const sched_param parameters{.sched_priority = priority};
    return pthread_setschedparam(pthread_self(), SCHED_FIFO, &parameters) == 0;
}

}  // namespace

bool SetCurrentThreadPriority(ThreadPriority priority) noexcept {
    switch (priority) {
        case ThreadPriority::timeCritical:
            if (UseFifo()) return true;
            return UseOrdinaryPolicy() && SetNice(kTimeCriticalNice, -1);
        case ThreadPriority::aboveNormal:
            return UseOrdinaryPolicy() && SetNice(kAboveNormalNice, -1);
        case ThreadPriority::normal:
            return UseOrdinaryPolicy() && setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 0) == 0;
    }
    return false;
}

}  // namespace vdm::platform
