// vdm-vaudiod: the reference virtual audio driver (see README.md).
#include <signal.h>

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "reference/driver/daemon.h"
#include "reference/driver/list_command.h"
#include "reference/driver/options.h"

int main(int argc, char** argv) {
    using namespace vdm::vaudiod;
    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    const auto line = ParseCommandLine(arguments);
    if (!line) {
        std::fprintf(stderr, "vdm-vaudiod: %s\n\n%s", line.error().c_str(), UsageText().c_str());
        return 2;
    }
    switch (line->command) {
    case Command::help:
        std::fputs(UsageText().c_str(), stdout);
        return 0;
    case Command::list:
        std::fputs(ListDevices().c_str(), stdout);
        return 0;
    case Command::run:
        break;
    }

    // Before any thread starts, so that every thread inherits it: the stop signals are read by the
    // loop (signalfd), and a reader that left a FIFO or socket is an error code, not a signal.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    try {
        Daemon daemon(line->options);
        return daemon.Run();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "vdm-vaudiod: %s\n", error.what());
        return 1;
    }
}
