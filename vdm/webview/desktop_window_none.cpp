// Builds without a desktop window of their own (Windows for now): the manager runs in browser mode.
#include "vdm/webview/desktop_window.h"

namespace vdm::webview {

std::expected<void, std::string> OpenDesktop() {
    return std::unexpected(std::string("this build has no desktop window"));
}

std::expected<std::unique_ptr<DesktopWindow>, std::string> NewDesktopWindow(const DesktopWindowSettings&) {
    return std::unexpected(std::string("this build has no desktop window"));
}

}  // namespace vdm::webview
