// The manager's bridge record: the browser window, the managers the pages work on, and the
// product's names; it binds the pages' function table ("go_..." functions) on the window, and
// pushes the manager's changes into the pages.
//
// Pushes (ReloadDevices, ReloadParameters, ServiceRunning) may be called from any thread: they go
// to the UI thread through the window's Dispatch. Everything else runs on the UI thread. The
// managers must outlive the record; the record owns the window.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "vdm/app/product_info.h"
#include "vdm/devices/device_manager.h"
#include "vdm/parameters/parameters_manager.h"
#include "vdm/parameters/user_parameters_manager.h"
#include "vdm/webview/system_actions.h"
#include "vdm/webview/window.h"

namespace vdm::webview {

// What the pages are told to do.
inline constexpr std::string_view kReloadDevicesScript = "document.ReloadDevices()";
inline constexpr std::string_view kReloadParametersScript = "document.ReloadParameters();";
inline constexpr std::string_view kServiceRunningTrueScript = "document.ServiceRunning(true);";
inline constexpr std::string_view kServiceRunningFalseScript = "document.ServiceRunning(false);";

// The script every page starts with: GO_EMBEDED_APP, and console.goerror/gowarn/golog handing
// their arguments to the manager's log.
std::string PageInitScript();

class WebView {
public:
    WebView(const WebView&) = delete;
    WebView& operator=(const WebView&) = delete;
    ~WebView();

    Window& BrowserWindow() noexcept { return *window_; }
    devices::DeviceManager& DeviceManager() noexcept { return deviceManager_; }
    parameters::ParametersManager& ParametersManager() noexcept { return parametersManager_; }
    parameters::UserParametersManager& UserParametersManager() noexcept { return userParametersManager_; }
    const std::string& ProductName() const noexcept { return productname_; }
    const std::string& Version() const noexcept { return version_; }
    const std::string& LogName() const noexcept { return logname_; }

    void ReloadDevices();
    void ReloadParameters();
    void ServiceRunning(bool running);

    // Terminate, then Destroy.
    void Close();

private:
    friend std::unique_ptr<WebView> NewWebView(std::unique_ptr<Window>, devices::DeviceManager&,
                                               parameters::ParametersManager&, parameters::UserParametersManager&,
                                               const app::ProductInfo&, SystemActions);
    WebView(std::unique_ptr<Window> window, devices::DeviceManager& deviceManager,
            parameters::ParametersManager& parametersManager,
            parameters::UserParametersManager& userParametersManager, const app::ProductInfo& product,
            SystemActions actions);

    void BindConsole();
    void BindOperations();
    void Push(std::string_view script);

    std::unique_ptr<Window> window_;
    devices::DeviceManager& deviceManager_;
    parameters::ParametersManager& parametersManager_;
    parameters::UserParametersManager& userParametersManager_;
    std::string productname_;
    std::string version_;
    std::string logname_;
    SystemActions actions_;
};

// Binds the console functions and installs PageInitScript on `window`, then binds the pages'
// operations in the order of the table.
std::unique_ptr<WebView> NewWebView(std::unique_ptr<Window> window, devices::DeviceManager& deviceManager,
                                    parameters::ParametersManager& parametersManager,
                                    parameters::UserParametersManager& userParametersManager,
                                    const app::ProductInfo& product, SystemActions actions);

}  // namespace vdm::webview
