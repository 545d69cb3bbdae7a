// The page's side of browser mode's bridge (see browser_window.h for the wire form): it takes the
// token from the address's fragment (or the tab's session storage after a reload), hides it from
// the address bar, connects to "/_bridge", defines every bound "go_..." function as a function
// returning a promise, and turns the manager's pushes into calls of document.<event>(...).
// Plain text; any thread.
#pragma once

#include <string>
#include <vector>

namespace vdm::webview {

// The script, with `names` defined from the start so that a page can call them at once (the
// calls wait for the connection).
std::string BridgePageScript(const std::vector<std::string>& names);

}  // namespace vdm::webview
