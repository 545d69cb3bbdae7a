// The manager's tray item: the program's icon, the title, and the menu "Open" and "Close". Linux:
// a StatusNotifierItem through Ayatana AppIndicator, which needs a StatusNotifier host on the
// session bus (org.kde.StatusNotifierWatcher); without one there is no tray. Windows: an icon in
// the notification area (Shell_NotifyIconW); a click opens as well.
//
// Threads: made and destroyed on the UI thread. The actions run on the UI thread on Linux and on
// the tray's own thread on Windows, so they only hand work to the UI thread (Dispatch) or ask it
// to end (Terminate), which both may do from any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace vdm::app {

class Tray {
public:
    struct Actions {
        std::function<void()> open;   // "Open"
        std::function<void()> close;  // "Close": end the program
    };

    // The tray item, shown at once. `iconFolder` gets the icon's file (Linux: the item names it by
    // file). Fails, with the reason, when there is no tray to show it in.
    static std::expected<std::unique_ptr<Tray>, std::string> Create(const std::string& title,
                                                                    const std::filesystem::path& iconFolder,
                                                                    Actions actions);
    virtual ~Tray() = default;
};

}  // namespace vdm::app
