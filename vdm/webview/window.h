// The browser window the manager's pages run in, as the bridge sees it: the desktop window and
// browser mode (any local browser over a WebSocket) both implement it.
//
// Threads: the window belongs to the thread that runs Run (the UI thread). Dispatch and Terminate
// may be called from any thread; every other operation only on the UI thread (from the main flow
// before Run, or from a dispatched function or a bound function while it runs). Bound functions
// and dispatched functions run on the UI thread, one at a time.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "vdm/webview/bound_function.h"

namespace vdm::webview {

class Window {
public:
    virtual ~Window() = default;

    // Makes `function` callable from the pages as the global function `name`, which returns a
    // promise. A name can be bound once.
    virtual std::expected<void, std::string> Bind(std::string name, BoundFunction function) = 0;
    // Releases the window and whatever connects it to the pages; Run must have returned.
    virtual void Destroy() = 0;
    // Runs `function` on the UI thread, after the functions dispatched before it.
    virtual void Dispatch(std::function<void()> function) = 0;
    // Runs script in the current page; nothing comes back.
    virtual void Eval(std::string_view script) = 0;
    // Script that runs at the start of every page, before the page's own scripts.
    virtual void Init(std::string_view script) = 0;
    virtual void Navigate(std::string_view url) = 0;
    // The UI loop on the calling thread, until Terminate.
    virtual void Run() = 0;
    virtual void SetTitle(std::string_view title) = 0;
    // Asks Run to return.
    virtual void Terminate() = 0;
};

}  // namespace vdm::webview
