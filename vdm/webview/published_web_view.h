// The process's web view as the managers' change callbacks and the service watch reach it: they
// may run before the web view exists (the global parameters manager's first load does) and while
// it is taken down, so every push is a no-op while none is published.
//
// Threads: every operation from any thread. One lock guards the pointer; pushes hold it only
// while they hand the script to the window's Dispatch (no waiting on the UI thread), and Withdraw
// takes it, so once Withdraw has returned no push reaches the web view any more.
#pragma once

#include <mutex>

#include "vdm/webview/web_view.h"

namespace vdm::webview {

class PublishedWebView {
public:
    void Publish(WebView& view);
    void Withdraw();

    void ReloadDevices();
    void ReloadParameters();
    void ServiceRunning(bool running);

private:
    template <class Push>
    void IfPublished(Push push);

    std::mutex lock_;
    WebView* view_ = nullptr;
};

}  // namespace vdm::webview
