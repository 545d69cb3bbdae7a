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
// Once it returns no call of a handler is in progress (but one made on the calling thread), so what
// the handler used may be destroyed.
void RemoveInterruptHandler();

}  // namespace vdm::platform
