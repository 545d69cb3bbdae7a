// Browser mode: the manager's window is any local browser showing the manager's own pages, and
// the bridge to the manager is a WebSocket at "/_bridge" on the manager's HTTP server.
//
// Wire form (JSON text messages, UTF-8):
//   - Each run has a secret token: 32 random bytes in base64url. The user opens
//     http://127.0.0.1:<port>/#token=<token>; the fragment never reaches a request line or a log.
//   - The upgrade request's Host must be 127.0.0.1:<port> or localhost:<port>, and an Origin
//     header, when there is one, http://127.0.0.1:<port> or http://localhost:<port>: otherwise
//     403 and the connection is closed.
//   - page → manager, first message: {"token":"<token>"} within 5 seconds; anything else, or
//     nothing in time, closes the connection without an answer.
//   - manager → page after a good token: {"functions":["go_...", ...]}, the bound names.
//   - page → manager, a call: {"id":<n>,"name":"go_...","args":[...]}; its answer
//     {"id":<n>,"value":<json>} or {"id":<n>,"error":"<text>"}.
//   - manager → page, a push: {"event":"ReloadDevices","args":[]}, {"event":"ReloadParameters",
//     "args":[]}, {"event":"ServiceRunning","args":[true|false]}; the page calls
//     document.<event>(...args) when it defines it.
//   - A message over 1 MiB closes the connection.
// The page's side is PageStartScript, which the server puts first in the page's head.
//
// Threads: Run is the UI loop on the calling thread (the manager's main thread); it runs the
// dispatched functions and the pages' calls one at a time, in the order they arrived, until
// Terminate (any thread). Dispatch and Terminate may be called from any thread, UpgradeHandler's
// hook from the server's threads, PageStartScript from any thread once the bindings are made;
// everything else on the UI thread. The network side runs on the executor of each connection's
// socket and never waits for the UI loop: an answer is sent when its call has finished.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include "vdm/webview/bridge_upgrade.h"
#include "vdm/webview/window.h"

namespace vdm::webview {

inline constexpr std::string_view kBridgePath = "/_bridge";

class BrowserWindow final : public Window {
public:
    // A window for the server listening on 127.0.0.1:`port`, with a fresh token; fails when the
    // system gives no random bytes.
    static std::expected<std::unique_ptr<BrowserWindow>, std::string> Create(std::uint16_t port);
    ~BrowserWindow() override;
    BrowserWindow(const BrowserWindow&) = delete;
    BrowserWindow& operator=(const BrowserWindow&) = delete;

    std::expected<void, std::string> Bind(std::string name, BoundFunction function) override;
    void Destroy() override;
    void Dispatch(std::function<void()> function) override;
    // The known push scripts go to every connected page; any other script is logged and dropped.
    void Eval(std::string_view script) override;
    void Init(std::string_view script) override;
    void Navigate(std::string_view url) override;
    void Run() override;
    void SetTitle(std::string_view title) override;
    void Terminate() override;

    // The hook for the server's "/_bridge" upgrades.
    BridgeUpgrade UpgradeHandler();
    // The page's bridge script, then the Init scripts.
    std::string PageStartScript() const;
    // The address to open: http://127.0.0.1:<port>/#token=<token>.
    std::string PageAddress() const;
    // Writes the token alone into `file`, readable by the current user only, replaced whole.
    std::expected<void, std::error_code> WriteTokenFile(const std::filesystem::path& file) const;

    const std::string& NavigatedAddress() const noexcept { return navigated_; }
    const std::string& Title() const noexcept { return title_; }

    struct Hub;  // what the window shares with its connections

private:
    explicit BrowserWindow(std::shared_ptr<Hub> hub);

    std::shared_ptr<Hub> hub_;
    std::string navigated_;
    std::string title_;
};

}  // namespace vdm::webview
