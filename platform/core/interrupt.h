// The console interrupt: Ctrl+C, Ctrl+Break and console close on Windows; SIGINT and SIGTERM on
// POSIX. The handler runs on a thread of its own (as Windows does it), never in a signal context,
// so it may log and signal events.
#pragma once

#include <functional>

namespace vdm::platform {

// The handler returns true when it handled the interrupt (Windows then does not end the process;
// on POSIX an unhandled interrupt ends the process the default way). Installing again replaces the
// handler.
void InstallInterruptHandler(std::function<bool()> handler);
void RemoveInterruptHandler();

}  // namespace vdm::platform
