// The manager's icon as Windows takes it for the tray (app_icon.h has the rest).
//
// Threads: any thread.
#pragma once

#include <windows.h>

namespace vdm::app {

// The icon at `size` pixels; the caller owns it (DestroyIcon).
HICON NewAppIconHandle(int size);

}  // namespace vdm::app
