/*
 * Shows the manager's pages in a WebKit web view inside a GTK top-level window and answers the
 * calls their scripts make. ConnectDesktop has to succeed before NewDesktopWindow builds the
 * window, and the stored placement belongs before Start. A page's message enters through
 * OnMessage, Called looks the function up in the table and runs it, and the answer goes back into
 * the page as script through Eval. Work from other threads arrives as idle sources on the default
 * main context, which Run serves. A closed flag shared with those sources lets them outlive the
 * window: once Destroy has set it, functions still queued are dropped unrun.
 */
#include "vdm/webview/gtk_window.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <utility>
#include <vector>

#include <gdk/gdk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/core/elevation.h"
#include "tools/plog/core/severity.h"
#include "tools/plog/log.h"
#include "vdm/webview/message_page_script.h"
#include "vdm/webview/page_call.h"

namespace vdm::webview {

namespace {

void LogAt(log::Severity severity, const std::string& text) {
    // The text is an argument and not the format, so a percent sign in a logged address, such as
    // "%20", is printed as it stands.
    plog::Level(static_cast<int>(severity), "[WEBVIEW] %s", text);
}

// What a dispatched function needs after the window may be gone: whether it still is.
struct Liveness {
    // Goes from false to true in Destroy and is not set back.
    std::atomic<bool> closed{false};
};

// One queued function. Dispatch allocates it, GLib carries it as a plain pointer, and
// FreeDispatched deletes it when the idle source goes, whether or not the function ran.
struct Dispatched {
    std::shared_ptr<Liveness> liveness;
    std::function<void()> function;
};

// Called by the main loop. A failure is caught here because an exception must not unwind through
// GLib's C frames, and G_SOURCE_REMOVE makes the source run just once.
gboolean RunDispatched(gpointer data) {
    auto* dispatched = static_cast<Dispatched*>(data);
    if (!dispatched->liveness->closed.load()) {
        try {
            dispatched->function();
        } catch (const std::exception& failure) {
            LogAt(log::Severity::error, std::string("a dispatched function failed: ") + failure.what());
        }
    }
    return G_SOURCE_REMOVE;
}

void FreeDispatched(gpointer data) { delete static_cast<Dispatched*>(data); }

// The origin of `uri` ("scheme://host[:port]"), or empty.
std::string OriginOf(std::string_view uri) {
    const auto scheme = uri.find("://");
    if (scheme == std::string_view::npos) return {};
    const auto path = uri.find_first_of("/?#", scheme + 3);
    return std::string(uri.substr(0, path));
}

std::string PathOf(std::string_view uri) {
    const auto scheme = uri.find("://");
    if (scheme == std::string_view::npos) return {};
    const auto path = uri.find('/', scheme + 3);
    if (path == std::string_view::npos) return "/";
    // Without a query or fragment find_first_of gives npos; npos - path is still more than the
    // text has left, and substr cuts the count at the end.
    return std::string(uri.substr(path, uri.find_first_of("?#", path) - path));
}

// Construction makes no GTK object; Create does. The pointers are null before that, which Bind,
// Eval, InstallScripts and Destroy allow for, while Navigate, Run, Terminate and the methods that
// show or place the window need a Create that succeeded.
class GtkWebWindow final : public DesktopWindow {
public:
    explicit GtkWebWindow(DesktopWindowSettings settings) : settings_(std::move(settings)) {}
    ~GtkWebWindow() override { Destroy(); }

    // Builds from the inside out: data folder, context, content manager, view, window, loop. On
    // failure, what exists so far stays in the members, and the destructor releases it through
    // Destroy.
    std::expected<void, std::string> Create() {
        const std::string folder = settings_.dataFolder.string();
        const std::string cache = (settings_.dataFolder / "cache").string();
        WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
            "base-data-directory", folder.c_str(), "base-cache-directory", cache.c_str(), nullptr);
        context_ = webkit_web_context_new_with_website_data_manager(data);
        // The context holds its own reference to the data manager, so the local one is given up
        // here.
        g_object_unref(data);
        webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

        content_ = webkit_user_content_manager_new();
        const std::string handler(kMessageHandlerName);
        if (!webkit_user_content_manager_register_script_message_handler(content_, handler.c_str()))
            return std::unexpected(std::string("the page's message handler can not be registered"));
        // The signal's detail is the handler's name, so OnMessage gets this handler's messages
        // alone. No view uses content_ yet, so none can arrive between registering and connecting.
        g_signal_connect(content_, ("script-message-received::" + handler).c_str(), G_CALLBACK(&OnMessage), this);

        // Context and content manager can be given to a view only while it is constructed, hence
        // g_object_new with properties. The new view's reference is floating and the window takes
        // it over in gtk_container_add, which is why Destroy does not unref view_.
        view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager",
                                             content_, nullptr));
        WebKitSettings* viewSettings = webkit_web_view_get_settings(view_);
        webkit_settings_set_enable_developer_extras(viewSettings, FALSE);
        webkit_settings_set_javascript_can_open_windows_automatically(viewSettings, FALSE);
        g_signal_connect(view_, "decide-policy", G_CALLBACK(&OnDecidePolicy), this);
        g_signal_connect(view_, "create", G_CALLBACK(&OnCreate), this);
        g_signal_connect(view_, "load-changed", G_CALLBACK(&OnLoadChanged), this);

        window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
        // GTK holds a top-level window itself and lets go of it in gtk_widget_destroy; this extra
        // reference keeps window_ valid until Destroy has given it back.
        g_object_ref_sink(window_);
        gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
        gtk_widget_show(GTK_WIDGET(view_));
        g_signal_connect(window_, "delete-event", G_CALLBACK(&OnDelete), this);
        g_signal_connect(window_, "configure-event", G_CALLBACK(&OnConfigure), this);
        g_signal_connect(window_, "window-state-event", G_CALLBACK(&OnWindowState), this);
        loop_ = g_main_loop_new(nullptr, FALSE);
        return {};
    }

    std::expected<void, std::string> Bind(std::string name, BoundFunction function) override {
        // The table decides first, and a refusal changes no script. After that the function has to
        // reach two places: InstallScripts puts it into pages loaded from now on, Eval defines it
        // in the page already there. Before Create the name just waits in the table until a later
        // InstallScripts, at the latest the one in Navigate.
        if (auto bound = functions_.Bind(name, std::move(function)); !bound) return bound;
        if (view_ != nullptr) {
            InstallScripts();
            Eval(DefineFunctionScript(name));
        }
        return {};
    }

    // May run more than once, as the destructor calls it again: the pointers are tested and then
    // set to null. Signals are disconnected before the widgets are torn down, so that no callback
    // works on a half-destroyed window.
    void Destroy() override {
        // Has to come first: the loop at the end runs whatever is still queued on the default
        // context, and with the flag set RunDispatched skips this window's functions there.
        liveness_->closed.store(true);
        functions_.Clear();
        if (content_ != nullptr) {
            g_signal_handlers_disconnect_by_data(content_, this);
            webkit_user_content_manager_unregister_script_message_handler(content_,
                                                                          std::string(kMessageHandlerName).c_str());
        }
        if (view_ != nullptr) g_signal_handlers_disconnect_by_data(view_, this);
        if (window_ != nullptr) {
            g_signal_handlers_disconnect_by_data(window_, this);
            gtk_widget_destroy(GTK_WIDGET(window_));
            g_object_unref(window_);
            window_ = nullptr;
            view_ = nullptr;  // the window's child
        }
        if (content_ != nullptr) g_object_unref(content_);
        content_ = nullptr;
        if (context_ != nullptr) g_object_unref(context_);
        context_ = nullptr;
        if (loop_ != nullptr) g_main_loop_unref(loop_);
        loop_ = nullptr;
        // WebKit's own processes let go of the data folder once the context is gone.
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
    }

    void Dispatch(std::function<void()> function) override {
        // The queued struct shares the flag and does not point to the window. Terminate's quit is
        // queued with the same priority, so it comes after functions dispatched earlier and before
        // those dispatched later.
        g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, &RunDispatched, new Dispatched{liveness_, std::move(function)},
                        &FreeDispatched);
    }

    void Eval(std::string_view script) override {
        // Lets Called send its answer without asking whether the bound function has just destroyed
        // the window.
        if (view_ == nullptr) return;
        // The length is passed because a string_view need not end in a NUL. No callback is given,
        // so the script's result or error is dropped.
        webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), nullptr,
                                            nullptr, nullptr, nullptr, nullptr);
    }

    void Init(std::string_view script) override {
        // Takes effect with the next page load; unlike Bind, it does nothing to the page already
        // shown. Several scripts run in the order of their Init calls.
        initScripts_.emplace_back(script);
        InstallScripts();
    }

    void Navigate(std::string_view url) override {
        InstallScripts();
        webkit_web_view_load_uri(view_, std::string(url).c_str());
    }

    void Run() override {
        // Covers a Terminate that came before Run. One that comes between this test and the start
        // of the loop is covered by its idle source, which the loop then runs.
        if (terminated_.load()) return;
        g_main_loop_run(loop_);
    }

    void SetTitle(std::string_view title) override { gtk_window_set_title(window_, std::string(title).c_str()); }

    // The idle source owns a reference to the loop and gives it back through the destroy notifier,
    // so the quit still has a valid loop if Destroy drops loop_ in between.
    void Terminate() override {
        terminated_.store(true);
        // Through the loop itself: a quit asked before Run would be lost otherwise.
        GMainLoop* loop = g_main_loop_ref(loop_);
        g_idle_add_full(
            G_PRIORITY_DEFAULT_IDLE,
            [](gpointer data) -> gboolean {
                g_main_loop_quit(static_cast<GMainLoop*>(data));
                return G_SOURCE_REMOVE;
            },
            loop, reinterpret_cast<GDestroyNotify>(&g_main_loop_unref));
    }

    void Present() override {
        gtk_window_deiconify(window_);
        gtk_widget_show(GTK_WIDGET(window_));
        gtk_window_present(window_);
    }

    void Hide() override { gtk_widget_hide(GTK_WIDGET(window_)); }

    void SetHideOnClose(bool hide) override { hideOnClose_ = hide; }

    void Place(const WindowPlacement& placement, PlacementEvents events) override {
        events_ = std::move(events);
        // A size needs both values: width 800 with height -1 sets neither. Size and position are
        // set before maximising, so they are what the window returns to when it leaves that state.
        if (placement.width > 0 && placement.height > 0)
            gtk_window_set_default_size(window_, placement.width, placement.height);
        if (HasPositions() && placement.left >= 0 && placement.top >= 0)
            gtk_window_move(window_, placement.left, placement.top);
        if (placement.maximized) gtk_window_maximize(window_);
    }

    bool HasPositions() const override {
#ifdef GDK_WINDOWING_X11
        // Asked at run time of the display GTK has opened, since a build with X11 support can also
        // run on Wayland.
        return GDK_IS_X11_DISPLAY(gdk_display_get_default());
#else
        return false;
#endif
    }

    void Start(bool hidden) override {
        if (!hidden) gtk_widget_show(GTK_WIDGET(window_));
    }

private:
    // The bridge first, then the Init scripts: into every page from its start on.
    void InstallScripts() {
        if (content_ == nullptr) return;
        // The whole text is rebuilt from the table and initScripts_ and replaces the one before.
        // Adding without removing would run the bridge script several times in each new page, once
        // for every earlier installation.
        webkit_user_content_manager_remove_all_scripts(content_);
        std::string script = MessagePageScript(functions_.Names());
        for (const std::string& init : initScripts_) script += init;
        WebKitUserScript* user = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content_, user);
        webkit_user_script_unref(user);
    }

    bool IsOwnPage(const std::string& uri) const {
        if (OriginOf(uri) != settings_.origin) return false;
        // The engines' pages behind the device proxy open in the user's browser.
        const std::string path = PathOf(uri);
        // The slash in the prefix matters: "/dev" and "/dev/x" leave the window, while "/devices"
        // stays in it.
        return path != "/dev" && !path.starts_with("/dev/");
    }

    void OpenElsewhere(const std::string& uri) {
        LogAt(log::Severity::info, "opening " + uri + " in the browser");
        if (settings_.openElsewhere) settings_.openElsewhere(uri);
    }

    // Handles one message of the page, on the UI thread. Text for which ParsePageCall gives
    // nothing is dropped unanswered; a malformed call and an unknown name are answered with an
    // error under the call's id, just as a result is.
    void Called(const std::string& text) {
        const std::optional<PageCall> call = ParsePageCall(text);
        if (!call) return;
        BoundResult result;
        if (!call->malformed.empty()) {
            result = std::unexpected(call->malformed);
        } else if (const auto function = functions_.Find(call->name); !function) {
            result = std::unexpected(function.error());
        } else {
            // A copy: the function may bind or destroy.
            result = (*function)(call->args);
        }
        Eval(AnswerScript(call->id, result));
    }

    static void OnMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
        JSCValue* value = webkit_javascript_result_get_js_value(result);
        // A page can post a value of any kind, and jsc_value_to_string would turn an object into
        // "[object Object]"; what is not a string is therefore ignored here.
        if (!jsc_value_is_string(value)) return;
        gchar* text = jsc_value_to_string(value);
        const std::string message(text);
        g_free(text);
        static_cast<GtkWebWindow*>(self)->Called(message);
    }

    static gboolean OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data) {
        auto* self = static_cast<GtkWebWindow*>(data);
        // The remaining kind of decision is about a response; FALSE leaves it to WebKit, while
        // TRUE further down says that the decision was made here.
        if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
            type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
            return FALSE;
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        // Only a navigation of the existing view can stay. A new window is refused even for one of
        // the manager's own pages and goes to the browser instead.
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && self->IsOwnPage(uri)) {
            webkit_policy_decision_use(decision);
            return TRUE;
        }
        webkit_policy_decision_ignore(decision);
        // Only what a user asked for (a click, a new window, which pages may open only on a click)
        // goes to the browser; other loads elsewhere are just refused.
        const bool asked =
            type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || webkit_navigation_action_is_user_gesture(action);
        if (asked && (uri.starts_with("http://") || uri.starts_with("https://"))) self->OpenElsewhere(uri);
        return TRUE;
    }

    // Null tells WebKit that there is no new view for the request.
    static GtkWidget* OnCreate(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

    static void OnLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
        if (event == WEBKIT_LOAD_FINISHED) static_cast<GtkWebWindow*>(data)->RunProbe();
    }

    // Both ways return TRUE, because GTK's default for this event destroys the widget, and a later
    // Present would then work on a dead window.
    static gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer data) {
        auto* self = static_cast<GtkWebWindow*>(data);
        if (self->hideOnClose_) {
            self->Hide();
        } else {
            self->Terminate();
        }
        return TRUE;  // the window itself goes with Destroy
    }

    static gboolean OnConfigure(GtkWidget*, GdkEventConfigure*, gpointer data) {
        static_cast<GtkWebWindow*>(data)->Record();
        // FALSE lets GTK handle the event too.
        return FALSE;
    }

    static gboolean OnWindowState(GtkWidget*, GdkEventWindowState* event, gpointer data) {
        auto* self = static_cast<GtkWebWindow*>(data);
        // changed_mask says which states have changed and new_window_state what they are now, so a
        // change of focus does not report the maximised state again.
        if ((event->changed_mask & GDK_WINDOW_STATE_MAXIMIZED) != 0 && self->events_.maximized &&
            gtk_widget_get_visible(GTK_WIDGET(self->window_))) {
            self->events_.maximized((event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0);
        }
        return FALSE;
    }

    // The normal size and position, as the window has them now: not while maximised, minimised
    // or hidden.
    void Record() {
        if (!gtk_widget_get_visible(GTK_WIDGET(window_)) || gtk_window_is_maximized(window_)) return;
        GdkWindow* gdkWindow = gtk_widget_get_window(GTK_WIDGET(window_));
        if (gdkWindow == nullptr ||
            (gdk_window_get_state(gdkWindow) & (GDK_WINDOW_STATE_ICONIFIED | GDK_WINDOW_STATE_MAXIMIZED |
                                                GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_TILED)) != 0)
            return;
        int width = 0;
        int height = 0;
        // Leaves out the frame a window manager draws, as gtk_window_set_default_size does in
        // Place: a recorded 800 by 600 comes back as 800 by 600 and does not grow from run to run.
        gtk_window_get_size(window_, &width, &height);
        if (events_.size && width > 0 && height > 0) events_.size(width, height);
        if (!HasPositions()) return;
        int left = 0;
        int top = 0;
        gtk_window_get_position(window_, &left, &top);
        if (events_.position && left > 0 && top > 0) events_.position(left, top);
    }

    // Test-only: VDM_DESKTOP_PROBE holds script whose value (a promise is awaited) is printed on
    // standard output as "probe: <json>" once the page has loaded. Never in an elevated manager,
    // whose environment may come from someone else.
    void RunProbe() {
        if (platform::IsElevated()) return;
        const char* probe = std::getenv("VDM_DESKTOP_PROBE");
        if (probe == nullptr || *probe == '\0') return;
        // The probe stands as an expression in an async arrow function: document.title becomes
        // "return JSON.stringify(await (async () => (document.title))());". A statement can not
        // stand there.
        const std::string body = std::string("return JSON.stringify(await (async () => (") + probe + "))());";
        webkit_web_view_call_async_javascript_function(
            view_, body.c_str(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer) {
                // Works from `source` alone and gets no pointer to the GtkWebWindow, so the answer
                // may come after that object has gone.
                GError* error = nullptr;
                JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                                        result, &error);
                if (value == nullptr) {
                    std::printf("probe failed: %s\n", error != nullptr ? error->message : "?");
                    if (error != nullptr) g_error_free(error);
                } else {
                    gchar* text = jsc_value_to_string(value);
                    std::printf("probe: %s\n", text);
                    g_free(text);
                    g_object_unref(value);
                }
                std::fflush(stdout);
            },
            nullptr);
    }

    DesktopWindowSettings settings_;
    std::shared_ptr<Liveness> liveness_ = std::make_shared<Liveness>();
    // Not set back, so after Terminate a further Run returns at once.
    std::atomic<bool> terminated_{false};
    WebKitWebContext* context_ = nullptr;
    WebKitUserContentManager* content_ = nullptr;
    WebKitWebView* view_ = nullptr;
    GtkWindow* window_ = nullptr;
    GMainLoop* loop_ = nullptr;
    FunctionTable functions_;
    std::vector<std::string> initScripts_;
    PlacementEvents events_;
    bool hideOnClose_ = false;
};

}  // namespace

std::expected<std::unique_ptr<DesktopWindow>, std::string> NewGtkWindow(const DesktopWindowSettings& settings) {
    auto window = std::make_unique<GtkWebWindow>(settings);
    // The error text is copied out before the unique_ptr deletes the half-built window.
    if (auto created = window->Create(); !created) return std::unexpected(created.error());
    return window;
}

std::expected<void, std::string> ConnectDesktop() {
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    // Looked at before GTK is asked, so that the error can name the variables; one that is set but
    // empty counts as not set.
    if ((x11 == nullptr || *x11 == '\0') && (wayland == nullptr || *wayland == '\0'))
        return std::unexpected(std::string("no display (neither DISPLAY nor WAYLAND_DISPLAY is set)"));
    // Reports a failure to the caller, where gtk_init would end the process.
    if (!gtk_init_check(nullptr, nullptr)) return std::unexpected(std::string("GTK can not open the display"));
    return {};
}

std::expected<std::unique_ptr<DesktopWindow>, std::string> NewDesktopWindow(const DesktopWindowSettings& settings) {
    return NewGtkWindow(settings);
}

bool BrowserStandsInOnDesktop() { return false; }

}  // namespace vdm::webview
