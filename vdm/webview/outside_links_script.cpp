/*
 * Fills in a page script that diverts link clicks and `window.open` calls to a bound function.
 * Both paths end in the script's `open`, which resolves the address against the page and passes on
 * only http and https.
 */
#include "vdm/webview/outside_links_script.h"

#include "vdm/webview/page_call.h"

namespace vdm::webview {

namespace {

// The click listener runs in the capture phase, ahead of the link's own handlers. /dev and /dev/x
// count as outside, /devices does not. `window.open` skips that test and returns null, so its
// caller gets no window to work with.
constexpr std::string_view kOutsideLinksScript = R"js((function () {
  "use strict";
  var ORIGIN = __ORIGIN__;
  function outside(url) {
    return url.origin !== ORIGIN || url.pathname === "/dev" || url.pathname.indexOf("/dev/") === 0;
  }
  function open(address) {
    var url;
    try { url = new URL(address, location.href); } catch (e) { return false; }
    if (url.protocol !== "http:" && url.protocol !== "https:") return false;
    window[__FUNCTION__](url.href);
    return true;
  }
  document.addEventListener("click", function (event) {
    var link = event.target && event.target.closest ? event.target.closest("a[href]") : null;
    if (!link) return;
    var url;
    try { url = new URL(link.href, location.href); } catch (e) { return; }
    if (!outside(url) && (!link.target || link.target === "_self")) return;
    event.preventDefault();
    open(url.href);
  }, true);
  window.open = function (address) {
    if (address) open(String(address));
    return null;
  };
})();
)js";

void ReplaceAll(std::string& text, std::string_view from, const std::string& to) {
    // The search resumes after the inserted text, so a replacement holding the mark itself can't
    // loop.
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

}  // namespace

std::string OutsideLinksScript(const std::string& origin) {
    std::string script(kOutsideLinksScript);
    ReplaceAll(script, "__ORIGIN__", ScriptJson(origin));
    ReplaceAll(script, "__FUNCTION__", ScriptJson(std::string(kOpenElsewhereFunction)));
    return script;
}

}  // namespace vdm::webview
