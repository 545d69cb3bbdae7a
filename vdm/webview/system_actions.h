// What the bridge asks of the system on a page's behalf, given by the main flow: opening an
// address in the default browser, restarting elevated, the event viewer, the service's state, and
// the theme and refresh rate kept in the configuration file. An empty action is not available:
// the page's call is rejected, except those that always resolve (event viewer, theme, refresh
// rate), which then do nothing.
//
// Threads: every action is called on the UI thread.
#pragma once

#include <expected>
#include <functional>
#include <string>

namespace vdm::webview {

struct SystemActions {
    std::function<bool()> isElevated;
    std::function<void()> startAsAdmin;
    std::function<std::expected<void, std::string>(const std::string& url)> openUrl;
    std::function<void()> openEventViewer;
    std::function<bool()> serviceRunning;
    std::function<void(const std::string&)> setTheme;
    std::function<void(int)> setRefreshRate;
};

}  // namespace vdm::webview
