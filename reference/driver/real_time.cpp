/*
 * Moves the calling thread to SCHED_FIFO, first at the wanted priority and, if that is not
 * permitted, once more at the process's own limit.
 */
#include "reference/driver/real_time.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace vdm::vaudiod {

std::expected<int, std::string> UseRealTimePriority() {
    int priority = std::min(kLoopPriority, sched_get_priority_max(SCHED_FIFO));
    sched_param parameters{.sched_priority = priority};
    // pthread functions return the error code and do not report through errno.
    int error = pthread_setschedparam(pthread_self(), SCHED_FIFO, &parameters);
    if (error == EPERM) {
        // Without the privilege a process may still take up to its RLIMIT_RTPRIO.
        rlimit limit{};
        // A limit of 50 leads to a second try at 50. A limit of 0, or one not below the wanted
        // priority, leaves EPERM standing.
        if (getrlimit(RLIMIT_RTPRIO, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur > 0 &&
            static_cast<int>(limit.rlim_cur) < priority) {
            priority = static_cast<int>(limit.rlim_cur);
            parameters.sched_priority = priority;
            error = pthread_setschedparam(pthread_self(), SCHED_FIFO, &parameters);
        }
    }
    if (error != 0) return std::unexpected(std::system_category().message(error));
    return priority;
}

}  // namespace vdm::vaudiod
