// The manager's own desktop window: the pages in an embedded browser in a top-level window of the
// desktop, with what the main flow and the tray need beyond the bridge (showing, hiding, the close
// button's meaning, placement, the icon).
//
// Threads: as Window. Present, Hide and SetHideOnClose only on the UI thread (the tray and the
// come-forward request reach them through Dispatch). The placement callback runs on the UI thread.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "vdm/webview/window.h"

namespace vdm::webview {

// The window's placement: the size is the window's content (decorations not included), so a
// window created with a recorded size has exactly that size again. Positions only where the
// display server gives them.
struct WindowPlacement {
    int left = -1;  // negative: the system places the window
    int top = -1;
    int width = -1;  // not positive: the size the window was created with
    int height = -1;
    bool maximized = false;
};

// What the window reports as it changes: a new size, position or maximised state.
struct PlacementEvents {
    std::function<void(int width, int height)> size;
    std::function<void(int left, int top)> position;
    std::function<void(bool maximized)> maximized;
};

struct DesktopWindowSettings {
    // Holds all of the browser's data and cache for the run.
    std::filesystem::path dataFolder;
    // The manager's own origin, "http://127.0.0.1:<port>": only its pages stay in the window.
    std::string origin;
    // Opens every other address in the user's browser.
    std::function<void(const std::string& url)> openElsewhere;
};

class DesktopWindow : public Window {
public:
    // Shows the window (restored when minimised) and gives it the focus.
    virtual void Present() = 0;
    virtual void Hide() = 0;
    // On: the close button hides the window. Off: it ends Run.
    virtual void SetHideOnClose(bool hide) = 0;
    // Before the window is first shown: the stored placement. Events come from then on.
    virtual void Place(const WindowPlacement& placement, PlacementEvents events) = 0;
    // Whether the display server tells and takes window positions (X11 does, Wayland does not).
    virtual bool HasPositions() const = 0;
    // Shows the window for the first time, or keeps it hidden (-m with the tray).
    virtual void Start(bool hidden) = 0;
};

// Whether a desktop is there to show a window on, set up for the process's windows; the error text
// says why not. On the process's main thread, before any window is made. Linux: a display GTK can
// open. Windows: the browser-window kit beside the program and the WebView2 runtime.
std::expected<void, std::string> ConnectDesktop();

// When ConnectDesktop or NewDesktopWindow fails, whether there is a desktop all the same, where
// the user's browser can show the pages (Windows: the browser control is missing, not the
// desktop). Linux: there is no display then.
bool BrowserStandsInOnDesktop();

std::expected<std::unique_ptr<DesktopWindow>, std::string> NewDesktopWindow(const DesktopWindowSettings& settings);

}  // namespace vdm::webview
