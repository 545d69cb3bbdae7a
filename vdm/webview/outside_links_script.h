// For browser windows that can't decide on navigations themselves (the Windows kit): a script
// run at every page's start that sends what the user opens outside the manager's own pages to a
// bound function, which opens it in the user's browser. Outside: another origin, or the engines'
// pages behind the device proxy (/dev/...). Caught: clicks on links (any target) and window.open.
//
// Threads: a plain function of its arguments.
#pragma once

#include <string>
#include <string_view>

namespace vdm::webview {

// The bound function the script calls with the absolute address.
inline constexpr std::string_view kOpenElsewhereFunction = "vdmOpenElsewhere";

// `origin` is the manager's own, "http://127.0.0.1:<port>".
std::string OutsideLinksScript(const std::string& origin);

}  // namespace vdm::webview
