// The manager's tray item: the program's icon, the title, and the menu "Open" and "Close". Linux:
// a StatusNotifierItem through Ayatana AppIndicator, which needs a StatusNotifier host on the
// session bus (org.kde.StatusNotifierWatcher); without one there is no tray. Builds without a
// desktop window have none.
//
// Threads: the UI thread; the menu's callbacks run there.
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

    // The tray item, shown at once. `iconFolder` gets the icon's file (the item names it by file).
    // Fails, with the reason, when no StatusNotifier host is there.
    static std::expected<std::unique_ptr<Tray>, std::string> Create(const std::string& title,
                                                                    const std::filesystem::path& iconFolder,
                                                                    Actions actions);
    virtual ~Tray() = default;
};

}  // namespace vdm::app
