// Processing mode: the service's life when no command was given on the command line.
#pragma once

#include <string_view>

#include "tools/plog/core/appender.h"

namespace vdm::service {

// Sets up logging (the main logger at `verbosity` with `appender`, and the log relay), loads the
// engine library and runs processing until the stop event. Returns the exit code: 1 when the
// library could not be loaded, else 0.
int RunProcessingMode(int verbosity, log::IAppender& appender, std::string_view engineLibraryFile);

// The console interrupt handler of processing mode: logs the interrupt, signals the process's stop
// event and reports the interrupt handled. Throws EventError when the event cannot be signalled.
bool OnConsoleInterrupt();

}  // namespace vdm::service
