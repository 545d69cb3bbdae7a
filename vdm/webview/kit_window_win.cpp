// The desktop window on Windows: the browser-window kit's own top-level window with WebView2 in
// it, subclassed for the placement events and the close button's meaning.
#include <windows.h>
#include <commctrl.h>

#include <atomic>
#include <exception>
#include <list>
#include <memory>
#include <utility>

#include "platform/core/environment.h"
#include "platform/core/text.h"
#include "tools/plog/log.h"
#include "vdm/webview/desktop_window.h"
#include "vdm/webview/outside_links_script.h"
#include "vdm/webview/page_call.h"
#include "vdm/webview/webview_kit_win.h"

namespace vdm::webview {

namespace {

constexpr UINT_PTR kSubclassId = 0x56444d;  // any number unique to this subclass

// Held by the window and by each queued function, so the flag can still be read when the window
// has gone.
struct Liveness {
    std::atomic<bool> closed{false};
};

struct Dispatched {
    std::shared_ptr<Liveness> liveness;
    std::function<void()> function;
};

// The unique_ptr takes the struct before the flag is tested, so it is freed whether the function
// runs, throws or is skipped. Failures are logged here and do not unwind into the kit, which makes
// the call.
void RunDispatched(WebViewKit::Handle, void* argument) {
    std::unique_ptr<Dispatched> dispatched(static_cast<Dispatched*>(argument));
    if (dispatched->liveness->closed.load()) return;
    try {
        dispatched->function();
    } catch (const std::exception& failure) {
        plog::Level(3, "[WEBVIEW] a dispatched function failed: %s", failure.what());
    }
}

// The kit owns the window and the loop; this class holds the kit's handle. The kit and the
// subclass keep plain pointers to this object and to the entries of bindings_, so it has to stay
// at one address from Create to Destroy. The kit itself is held by reference and must outlive it.
class KitWindow final : public DesktopWindow {
public:
    KitWindow(const WebViewKit& kit, DesktopWindowSettings settings) : kit_(kit), settings_(std::move(settings)) {}
    ~KitWindow() override { Destroy(); }

    std::expected<void, std::string> Create() {
        handle_ = kit_.create(0, nullptr);
        if (handle_ == nullptr)
            return std::unexpected(std::string("the WebView2 control could not be created in a window"));
        window_ = static_cast<HWND>(kit_.getWindow(handle_));
        // From here on the window's messages come to Subclass with this object as their data. If
        // this step fails, handle_ is already set, and the destructor gives it back through
        // Destroy.
        if (window_ == nullptr || !SetWindowSubclass(window_, &Subclass, kSubclassId, reinterpret_cast<DWORD_PTR>(this)))
            return std::unexpected(std::string("the browser window can not be subclassed (error ") +
                                   std::to_string(GetLastError()) + ")");
        // Kept out of the function table: the pages never call it themselves.
        bindings_.push_back({this, std::string(kOpenElsewhereFunction)});
        kit_.bind(handle_, bindings_.back().name.c_str(), &OnOpenElsewhere, &bindings_.back());
        // Has to come before the first Navigate, because init scripts run as a page starts.
        kit_.init(handle_, OutsideLinksScript(settings_.origin).c_str());
        return {};
    }

    std::expected<void, std::string> Bind(std::string name, BoundFunction function) override {
        if (auto bound = functions_.Bind(name, std::move(function)); !bound) return bound;
        // The table got a copy of the name, so it can be moved here. The kit receives the entry's
        // address and hands it back to OnCall with each call of this function.
        bindings_.push_back({this, std::move(name)});
        kit_.bind(handle_, bindings_.back().name.c_str(), &OnCall, &bindings_.back());
        return {};
    }

    // The destructor calls it again, and the null tests then leave nothing to do. The subclass
    // goes before the kit destroys the window, so messages sent meanwhile no longer reach OnSize,
    // OnMove or the close button's handling. bindings_ is left as it is, which keeps the pointers
    // the kit was given valid.
    void Destroy() override {
        liveness_->closed.store(true);
        functions_.Clear();
        if (window_ != nullptr) RemoveWindowSubclass(window_, &Subclass, kSubclassId);
        window_ = nullptr;
        if (handle_ != nullptr) kit_.destroy(handle_);
        handle_ = nullptr;
    }

    void Dispatch(std::function<void()> function) override {
        if (handle_ == nullptr) return;
        kit_.dispatch(handle_, &RunDispatched, new Dispatched{liveness_, std::move(function)});
    }

    // The kit takes C strings and a string_view need not end in a NUL, so Eval, Init and Navigate
    // pass a temporary copy.
    void Eval(std::string_view script) override { kit_.eval(handle_, std::string(script).c_str()); }
    void Init(std::string_view script) override { kit_.init(handle_, std::string(script).c_str()); }
    void Navigate(std::string_view url) override { kit_.navigate(handle_, std::string(url).c_str()); }

    void Run() override {
        if (!terminated_.load()) kit_.run(handle_);
    }

    void SetTitle(std::string_view title) override { kit_.setTitle(handle_, std::string(title).c_str()); }

    void Terminate() override {
        // Set ahead of the dispatch: a Run that starts later returns at once, and one already
        // running is ended by the dispatched call.
        terminated_.store(true);
        // The kit ends the loop of the thread it is called on: the UI thread's, through its queue
        // (a request before Run waits there).
        Dispatch([this] { kit_.terminate(handle_); });
    }

    void Present() override {
        // A minimised window needs SW_RESTORE, as SW_SHOW would leave it minimised. A placement
        // stored as maximised is applied at the first showing; clearing the flag below keeps later
        // calls from maximising again.
        ShowWindow(window_, IsIconic(window_) ? SW_RESTORE : (maximizeAtShow_ ? SW_SHOWMAXIMIZED : SW_SHOW));
        maximizeAtShow_ = false;
        SetForegroundWindow(window_);
    }

    void Hide() override { ShowWindow(window_, SW_HIDE); }

    void SetHideOnClose(bool hide) override { hideOnClose_ = hide; }

    void Place(const WindowPlacement& placement, PlacementEvents events) override {
        events_ = std::move(events);
        UINT flags = SWP_NOZORDER | SWP_NOACTIVATE;
        // Missing values switch off their half of the call: left -1 and top -1 with 800 by 600
        // keep the position and set the size. Zero is a valid coordinate but not a valid size.
        if (placement.left < 0 || placement.top < 0) flags |= SWP_NOMOVE;
        if (placement.width <= 0 || placement.height <= 0) flags |= SWP_NOSIZE;
        if (!SetWindowPos(window_, nullptr, placement.left, placement.top, placement.width, placement.height, flags))
            plog::Level(3, "set_window_pos Error: %d", static_cast<int>(GetLastError()));
        // ShowWindow would make the window visible while maximising it, so the wish is kept for
        // Present, also across a hidden start.
        maximizeAtShow_ = placement.maximized;
    }

    bool HasPositions() const override { return true; }

    void Start(bool hidden) override {
        // Hides outright and does not merely skip the showing, so the outcome does not depend on
        // whether the kit's window is already visible.
        if (hidden) {
            Hide();
            return;
        }
        Present();
    }

private:
    // What the kit hands back with a call: the window it belongs to and the name it was bound
    // under.
    struct Binding {
        KitWindow* window;
        std::string name;
    };

    // Runs a bound function for the page and settles the page's promise: status 0 fulfils it with
    // the value, 1 rejects it with the error text, both as JSON.
    static void OnCall(const char* id, const char* arguments, void* argument) {
        auto* binding = static_cast<Binding*>(argument);
        KitWindow* self = binding->window;
        BoundResult result;
        if (const auto function = self->functions_.Find(binding->name); !function) {
            result = std::unexpected(function.error());
        } else {
            result = CallBound(*function, arguments != nullptr ? arguments : "[]");
        }
        // The function may have called Destroy, and then there is no handle left to answer on.
        if (self->handle_ == nullptr) return;
        if (result) {
            self->kit_.returnResult(self->handle_, id, 0, ScriptJson(*result).c_str());
        } else {
            self->kit_.returnResult(self->handle_, id, 1, ScriptJson(result.error()).c_str());
        }
    }

    static void OnOpenElsewhere(const char* id, const char* arguments, void* argument) {
        KitWindow* self = static_cast<Binding*>(argument)->window;
        // Exceptions are switched off, so text that is not JSON gives a discarded value, which
        // is_array turns down. Anything but an array of exactly one string opens nothing, yet is
        // still answered with null, so the page's promise does not stay pending.
        const nlohmann::json parsed = nlohmann::json::parse(arguments != nullptr ? arguments : "", nullptr, false);
        if (parsed.is_array() && parsed.size() == 1 && parsed[0].is_string() && self->settings_.openElsewhere) {
            const std::string url = parsed[0].get<std::string>();
            plog::Level(4, "[WEBVIEW] opening %s in the browser", url);
            self->settings_.openElsewhere(url);
        }
        self->kit_.returnResult(self->handle_, id, 0, "null");
    }

    // The window's message procedure ahead of the kit's: placement events and the close button.
    static LRESULT CALLBACK Subclass(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                     DWORD_PTR data) {
        auto* self = reinterpret_cast<KitWindow*>(data);
        switch (message) {
        case WM_SIZE:
            // The break leads to DefSubclassProc, so the kit's own procedure still gets this
            // message.
            self->OnSize();
            break;
        case WM_MOVE:
            self->OnMove();
            break;
        case WM_CLOSE:
            if (self->hideOnClose_) {
                self->Hide();
            } else {
                self->Terminate();
            }
            return 0;  // the window itself goes with Destroy
        default:
            break;
        }
        return DefSubclassProc(window, message, wParam, lParam);
    }

    // Windows parks a minimised window far outside the screen, at about -32000, so its rectangle
    // says nothing about its normal place.
    bool Recordable() const { return IsWindowVisible(window_) && !IsIconic(window_); }

    void OnSize() {
        WINDOWPLACEMENT placement{};
        placement.length = sizeof(placement);
        if (!GetWindowPlacement(window_, &placement)) return;
        // maximized_ holds the state seen last, so further WM_SIZE messages of a window that stays
        // maximised report nothing. It also follows a change made while the window is hidden,
        // without reporting it.
        if (placement.showCmd == SW_SHOWMAXIMIZED) {
            if (!maximized_) {
                maximized_ = true;
                if (events_.maximized && IsWindowVisible(window_)) events_.maximized(true);
            }
            return;
        }
        if (maximized_) {
            // Leaving the maximised state records no size.
            maximized_ = false;
            if (events_.maximized && IsWindowVisible(window_)) events_.maximized(false);
            return;
        }
        RECT rect{};
        if (!Recordable() || !GetWindowRect(window_, &rect)) return;
        // The outer rectangle, which is also what SetWindowPos takes in Place: left 100 and right
        // 900 give 800, and a stored 800 restores the same width.
        const int width = rect.right - rect.left;
        const int height = rect.bottom - rect.top;
        if (events_.size && width > 0 && height > 0) events_.size(width, height);
    }

    void OnMove() {
        RECT rect{};
        if (maximized_ || !Recordable() || !GetWindowRect(window_, &rect)) return;
        if (events_.position && rect.left > 0 && rect.top > 0) events_.position(rect.left, rect.top);
    }

    const WebViewKit& kit_;
    DesktopWindowSettings settings_;
    std::shared_ptr<Liveness> liveness_ = std::make_shared<Liveness>();
    std::atomic<bool> terminated_{false};
    WebViewKit::Handle handle_ = nullptr;
    HWND window_ = nullptr;
    FunctionTable functions_;
    // A list and not a vector, because adding an entry does not move those already there.
    std::list<Binding> bindings_;  // their addresses are the kit's callback arguments
    PlacementEvents events_;
    bool hideOnClose_ = false;
    bool maximized_ = false;
    bool maximizeAtShow_ = false;
};

}  // namespace

std::expected<void, std::string> ConnectDesktop() {
    // Both the kit and the WebView2 runtime are needed, and the first one missing supplies the
    // error. No window is made here.
    auto kit = LoadWebViewKit();
    if (!kit) return std::unexpected(kit.error());
    auto runtime = WebView2RuntimeVersion();
    if (!runtime) return std::unexpected(runtime.error());
    plog::Level(5, "[WEBVIEW] kit %s, WebView2 runtime %s", (*kit)->version.empty() ? "?" : (*kit)->version,
                *runtime);
    return {};
}

bool BrowserStandsInOnDesktop() { return true; }

// The order matters: the data folder's variable is set before Create makes the control, and it
// holds for the whole process. When Create fails, the unique_ptr deletes the half-made window on
// return.
std::expected<std::unique_ptr<DesktopWindow>, std::string> NewDesktopWindow(const DesktopWindowSettings& settings) {
    auto kit = LoadWebViewKit();
    if (!kit) return std::unexpected(kit.error());
    // The variable WebView2 itself reads: all of the control's data in the run's own folder.
    platform::SetEnv("WEBVIEW2_USER_DATA_FOLDER", platform::ToUtf8(settings.dataFolder.wstring()));
    auto window = std::make_unique<KitWindow>(**kit, settings);
    if (auto created = window->Create(); !created) return std::unexpected(created.error());
    return window;
}

}  // namespace vdm::webview
