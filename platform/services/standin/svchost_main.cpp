// vdm-svchost: the supervisor program of the Linux service control stand-in.
//   vdm-svchost NAME          supervise the service NAME (started by a service start, which
//                             passes a pipe as descriptor 3 to learn when it listens)
//   vdm-svchost --start-auto  start every service whose start type is automatic (for the
//                             system's start-up)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string_view>

#include "platform/services/standin/supervisor.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: vdm-svchost NAME | --start-auto\n", stderr);
        return 2;
    }
    const std::string_view argument = argv[1];
    if (argument == "--start-auto") return vdm::platform::service_stand_in::StartAutomaticServices();

    // Detached from whoever started it: its own session, no terminal, and its first process ends
    // at once so that the starter does not keep a child.
    const int ready = fcntl(3, F_GETFD) >= 0 ? 3 : -1;
    if (ready >= 0) fcntl(ready, F_SETFD, FD_CLOEXEC);
    const pid_t first = fork();
    if (first < 0) return 1;
    if (first > 0) _exit(0);
    setsid();
    umask(022);
    if (chdir("/") != 0) return 1;
    return vdm::platform::service_stand_in::RunSupervisor(argument, ready);
}
