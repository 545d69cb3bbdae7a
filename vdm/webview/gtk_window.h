// The desktop window on Linux: a GTK 3 window holding a WebKitGTK web view (webkit2gtk-4.1) whose
// web context keeps all its data and cache in the run's browser-data folder. The bridge is a script
// message handler (message_page_script.h); only the manager's own origin stays in the window, every
// other navigation and new window goes to the user's browser.
//
// Threads: GTK's: everything on the process's main thread, which runs Run (a GMainLoop on the
// default main context). Dispatch and Terminate from any thread: both go through g_idle_add,
// which keeps their order.
#pragma once

#include "vdm/webview/desktop_window.h"

namespace vdm::webview {

std::expected<std::unique_ptr<DesktopWindow>, std::string> NewGtkWindow(const DesktopWindowSettings& settings);

}  // namespace vdm::webview
