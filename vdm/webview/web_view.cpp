/*
 * Binds the functions that pages call and sends the manager's changes back to them. A call from a
 * page runs a small lambda that goes to a manager or to one of the system actions, and its return
 * value or error becomes the call's result. Changes travel the other way as short scripts queued
 * on the window. `NewWebView` does the setup in a fixed order: console functions, start script,
 * then operations. The lambdas hold references to the managers and to this record's actions, so
 * they are usable only while those live.
 */
#include "vdm/webview/web_view.h"

#include <cstdint>
#include <expected>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/plog/core/severity.h"
#include "tools/plog/log.h"
#include "vdm/webview/record_json.h"

namespace vdm::webview {

namespace {

using devices::DeviceError;
using devices::WebDevice;
using Json = nlohmann::json;

// The rejection text for a call whose system action is empty.
constexpr std::string_view kNotAvailable = "not available in this manager";

// Each value in its default text form: a text as it is, anything else as JSON.
std::vector<std::string> TextForms(const std::vector<Json>& values) {
    std::vector<std::string> texts;
    texts.reserve(values.size());
    for (const Json& value : values) {
        // A text is taken without quotes: "ready" is logged as ready, the number 5 as 5 and an
        // object as its JSON. Bad UTF-8 in a dumped value is replaced, so logging doesn't throw
        // over it.
        texts.push_back(value.is_string() ? value.get<std::string>()
                                          : value.dump(-1, ' ', false, Json::error_handler_t::replace));
    }
    return texts;
}

void LogFromPage(log::Severity severity, const std::vector<Json>& values) {
    plog::Level(static_cast<int>(severity), "[WEBVIEW] %v", TextForms(values));
}

// Only web addresses: a page must not make the manager open files or run other handlers.
std::expected<void, std::string> CheckWebAddress(std::string_view url) {
    const auto startsWith = [&](std::string_view scheme) {
        if (url.size() <= scheme.size()) return false;
        for (std::size_t at = 0; at < scheme.size(); ++at) {
            const char c = url[at];
            if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != scheme[at]) return false;
        }
        return true;
    };
    if (!startsWith("http://") && !startsWith("https://")) {
        return std::unexpected("only http:// and https:// addresses can be opened, not \"" + std::string(url) + "\"");
    }
    for (const char c : url) {
        // Where char is signed, UTF-8 bytes from 0x80 up are negative and would count as below
        // 0x20 without the cast.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            return std::unexpected(std::string("an address must not hold control characters"));
        }
    }
    return {};
}

// Turns a lookup's result into the pages' form and passes an error through unchanged.
std::expected<WebDevice, DeviceError> AsWebDevice(const std::expected<devices::Device, DeviceError>& device) {
    if (!device) return std::unexpected(device.error());
    return devices::ToWebDevice(*device);
}

}  // namespace

// The wrappers look up the go_console functions when they are called, not when this script runs.
// They return the call's promise, and take any number of arguments.
std::string PageInitScript() {
    return "const GO_EMBEDED_APP = true;\n"
           "console.goerror = function (...args) { return go_console_error(...args); };\n"
           "console.gowarn = function (...args) { return go_console_warn(...args); };\n"
           "console.golog = function (...args) { return go_console_log(...args); };\n";
}

// The product's names are copied, so `product` need not outlive the constructor; the managers are
// kept as references.
WebView::WebView(std::unique_ptr<Window> window, devices::DeviceManager& deviceManager,
                 parameters::ParametersManager& parametersManager,
                 parameters::UserParametersManager& userParametersManager, const app::ProductInfo& product,
                 SystemActions actions)
    : window_(std::move(window)),
      deviceManager_(deviceManager),
      parametersManager_(parametersManager),
      userParametersManager_(userParametersManager),
      productname_(product.ProductName),
      version_(product.Version),
      logname_(product.LogName),
      actions_(std::move(actions)) {}

WebView::~WebView() = default;

// The three functions differ only in name and severity, so one lambda captures the severity and
// passes the page's values on to the log.
void WebView::BindConsole() {
    Window& window = *window_;
    const auto bind = [&](std::string name, log::Severity severity) {
        static_cast<void>(window.Bind(
            std::move(name), MakeBoundFunction([severity](std::vector<Json> values) { LogFromPage(severity, values); })));
    };
    bind("go_console_error", log::Severity::error);
    bind("go_console_warn", log::Severity::warn);
    bind("go_console_log", log::Severity::info);
}

void WebView::BindOperations() {
    Window& window = *window_;
    // Local references let the lambdas capture just what they use instead of `this`. `actions`
    // refers to the member, whose address stays put because the record can't be copied or moved.
    devices::DeviceManager& devices = deviceManager_;
    parameters::ParametersManager& globals = parametersManager_;
    parameters::UserParametersManager& user = userParametersManager_;
    const SystemActions& actions = actions_;
    const auto bind = [&](std::string name, BoundFunction function) {
        static_cast<void>(window.Bind(std::move(name), std::move(function)));
    };
    using Rejectable = std::expected<void, std::string>;

    // An empty `std::function` throws when called, so each action is tested first and the page
    // gets a rejection it can show.
    bind("go_isElevated", MakeBoundFunction([&actions]() -> std::expected<bool, std::string> {
             if (!actions.isElevated) return std::unexpected(std::string(kNotAvailable));
             return actions.isElevated();
         }));
    bind("go_StartAsAdmin", MakeBoundFunction([&actions]() -> Rejectable {
             if (!actions.startAsAdmin) return std::unexpected(std::string(kNotAvailable));
             actions.startAsAdmin();
             return {};
         }));
    bind("go_getDevicesCount", MakeBoundFunction([&devices] { return devices.GetDevicesCount(); }));
    // The pages' form, whose secret is the placeholder: the stored text stays in the manager.
    bind("go_getDeviceAt", MakeBoundFunction([&devices](int index) -> std::expected<WebDevice, DeviceError> {
             return AsWebDevice(devices.GetDeviceAt(index));
         }));
    bind("go_getDevice", MakeBoundFunction([&devices](std::string uuid) -> std::expected<WebDevice, DeviceError> {
             return AsWebDevice(devices.GetDevice(uuid));
         }));
    bind("go_getAllDevices", MakeBoundFunction([&devices] { return devices.GetAllWebDevices(); }));
    bind("go_removeDevice", MakeBoundFunction([&devices](std::string uuid) { return devices.RemoveDevice(uuid); }));
    bind("go_removeAllDevices", MakeBoundFunction([&devices] { return devices.RemoveAllDevices(); }));
    bind("go_addDevice", MakeBoundFunction([&devices](WebDevice device) {
             // The registry stays locked for the whole add. The result waits in `added` so that
             // the unlock comes before the return, for a refused device as well as an added one.
             devices.LockRegistry();
             auto added = devices.AddWebDevice(device);
             devices.UnlockRegistry();
             return added;
         }));
    bind("go_updateDevice", MakeBoundFunction([&devices](WebDevice device) { return devices.UpdateWebDevice(device); }));
    bind("go_getAllParameters", MakeBoundFunction([&globals] { return globals.GetAllWebParameters(); }));
    bind("go_setAllParameters", MakeBoundFunction([&globals](parameters::WebParameters web) {
             return globals.SetAllWebParameters(web);
         }));
    bind("go_getUserAllParameters", MakeBoundFunction([&user] { return user.GetAllParameters(); }));
    bind("go_setUserAllParameters", MakeBoundFunction([&user](parameters::UserParameters record) {
             return user.SetAllParameters(std::move(record));
         }));
    bind("go_openDevice", MakeBoundFunction([&actions](std::uint16_t port) -> Rejectable {
             if (port == 0) return std::unexpected(std::string("a device's port is from 1 to 65535"));
             if (!actions.openUrl) return std::unexpected(std::string(kNotAvailable));
             return actions.openUrl("http://127.0.0.1:" + std::to_string(port));
         }));
    bind("go_openBrower", MakeBoundFunction([&actions](std::string url) -> Rejectable {
             // The address is checked before the action, so a bad one gets its own error even
             // where nothing can be opened.
             if (auto checked = CheckWebAddress(url); !checked) return checked;
             if (!actions.openUrl) return std::unexpected(std::string(kNotAvailable));
             return actions.openUrl(url);
         }));
    bind("go_openEventViewer", MakeBoundFunction([&actions] {
             if (actions.openEventViewer) actions.openEventViewer();
         }));
    // Without the action the page gets false, not a rejection.
    bind("go_getServiceRunning", MakeBoundFunction([&actions] {
             return actions.serviceRunning ? actions.serviceRunning() : false;
         }));
    bind("go_setTheme", MakeBoundFunction([&actions](std::string theme) {
             if (actions.setTheme) actions.setTheme(theme);
         }));
    bind("go_setRefreshRate", MakeBoundFunction([&actions](int rate) {
             if (actions.setRefreshRate) actions.setRefreshRate(rate);
         }));
}

void WebView::Push(std::string_view script) {
    Window* window = window_.get();
    // The lambda owns a copy of the script, since it may run after the caller's view is gone. The
    // window is held by plain pointer, so it has to exist until the queued script has run.
    window->Dispatch([window, text = std::string(script)] { window->Eval(text); });
}

void WebView::ReloadDevices() { Push(kReloadDevicesScript); }

void WebView::ReloadParameters() { Push(kReloadParametersScript); }

void WebView::ServiceRunning(bool running) {
    // Fixed scripts for both states, so no value has to be written into script text.
    Push(running ? kServiceRunningTrueScript : kServiceRunningFalseScript);
}

// The Window object itself stays owned by the record and is freed with it.
void WebView::Close() {
    window_->Terminate();
    window_->Destroy();
}

std::unique_ptr<WebView> NewWebView(std::unique_ptr<Window> window, devices::DeviceManager& deviceManager,
                                    parameters::ParametersManager& parametersManager,
                                    parameters::UserParametersManager& userParametersManager,
                                    const app::ProductInfo& product, SystemActions actions) {
    // The constructor is private and open to this friend function only, so `std::make_unique`
    // could not call it.
    std::unique_ptr<WebView> view(new WebView(std::move(window), deviceManager, parametersManager,
                                              userParametersManager, product, std::move(actions)));
    // Bound before the start script is installed, because that script's console functions call
    // these.
    view->BindConsole();
    view->window_->Init(PageInitScript());
    view->BindOperations();
    return view;
}

}  // namespace vdm::webview
