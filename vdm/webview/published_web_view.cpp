/*
 * Forwards pushes to the web view while one is published, and drops them otherwise.
 */
#include "vdm/webview/published_web_view.h"

namespace vdm::webview {

void PublishedWebView::Publish(WebView& view) {
    std::lock_guard guard(lock_);
    view_ = &view;
}

void PublishedWebView::Withdraw() {
    std::lock_guard guard(lock_);
    view_ = nullptr;
}

template <class Push>
void PublishedWebView::IfPublished(Push push) {
    // Held during the push, so Withdraw can't slip in between the check and the call. The mutex is
    // not recursive: a push must not call back into this object.
    std::lock_guard guard(lock_);
    if (view_ != nullptr) push(*view_);
}

void PublishedWebView::ReloadDevices() {
    IfPublished([](WebView& view) { view.ReloadDevices(); });
}

void PublishedWebView::ReloadParameters() {
    IfPublished([](WebView& view) { view.ReloadParameters(); });
}

void PublishedWebView::ServiceRunning(bool running) {
    IfPublished([running](WebView& view) { view.ServiceRunning(running); });
}

}  // namespace vdm::webview
