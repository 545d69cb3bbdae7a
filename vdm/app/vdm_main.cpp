#include "vdm/app/vdm_main.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/elevation.h"
#include "platform/core/environment.h"
#include "platform/core/interrupt.h"
#include "platform/desktop/instance_lock.h"
#include "process/dynlib/search_folders.h"
#include "process/procloader/loaded_catalogue.h"
#include "tools/plog/log.h"
#include "vdm/app/browser_data_folder.h"
#include "vdm/app/file_config.h"
#include "vdm/devices/driver_device_manager.h"
#include "vdm/parameters/parameters_manager.h"
#include "vdm/parameters/user_parameters_manager.h"
#include "vdm/server/server.h"
#include "vdm/webview/browser_window.h"
#include "vdm/webview/published_web_view.h"
#include "vdm/webview/web_view.h"
#include "vdm/windowstools/service_status.h"
#include "vdm/windowstools/system_helpers.h"

namespace vdm::app {
namespace {

constexpr int kVerb = 5;

std::mutex pageAddressLock;
std::string pageAddress;

void SetPageAddress(std::string address) {
    std::lock_guard lock(pageAddressLock);
    pageAddress = std::move(address);
}

// The catalogue's processing libraries and plugins that load here, by name and version.
void ListCatalogue(std::vector<server::LibraryInfo>& processes, std::vector<server::LibraryInfo>& plugins) {
    procloader::CatalogueSettings settings;
    settings.folders = dynlib::SearchFolders::OfThisProcess();
    settings.managerLog = [](std::int32_t severity, std::string_view text) { plog::Level(severity, "%s", text); };
    settings.managerSeverity = plog::GetSeverity();
    // Kept for the run: a loaded library is never unloaded.
    static procloader::LoadedCatalogue catalogue(std::move(settings));
    for (const procloader::Process* process : catalogue.GetProcessList())
        processes.push_back({process->GetName(), process->GetVersion()});
    for (const procloader::Plugin* plugin : catalogue.GetPluginList())
        plugins.push_back({plugin->GetName(), plugin->GetVersion()});
}

void WriteLine(std::FILE* stream, const std::string& text) {
    std::fputs((text + "\n").c_str(), stream);
    std::fflush(stream);
}

}  // namespace

std::string CurrentPageAddress() {
    std::lock_guard lock(pageAddressLock);
    return pageAddress;
}

int Vdmmain(ProductInfo product, const MainSettings& settings) {
    windowstools::SetupLogging(settings.options.verbose);
    plog::Level(kVerb, "Starting...");

    // The browser's data of this run (the desktop window's cache and storage), gone at a normal end.
    auto browserData = BrowserDataFolder::Create();
    if (!browserData) {
        WriteLine(stderr, browserData.error());
        return 1;
    }
    // A failure leaves the folder as it was made: private to the user already.
    (void)windowstools::Add_DACL_CurrentUser(browserData->Path(),
                                             windowstools::kGenericRead | windowstools::kGenericWrite);
    platform::SetEnv("WEBVIEW2_DATA_FOLDER", browserData->Path().string());

    // The managers' change callbacks reach the pages once the web view is published.
    webview::PublishedWebView published;
    std::unique_ptr<devices::DeviceManager> devices =
        devices::NewDriverDeviceManager(product.Product, [&published] { published.ReloadDevices(); });
    auto parametersManager =
        parameters::NewParametersManager(product.Product, [&published] { published.ReloadParameters(); });
    if (!parametersManager) {
        WriteLine(stderr, parametersManager.error().text);
        return 1;
    }
    auto userParametersManager = parameters::NewUserParametersManager(product.Product, {});
    if (!userParametersManager) {
        WriteLine(stderr, userParametersManager.error().text);
        return 1;
    }

    FileConfig fileConfig;
    if (auto initialized = fileConfig.Initialize(product.ProductName); !initialized)
        plog::Fatal("Failed to create directory %v", initialized.error());

    auto listener = server::OpenLoopbackListener();
    if (!listener) plog::Fatal("%s", listener.error());
    const std::string serverAddress = listener->Address();

    // The window comes before the server here: browser mode's page script and bridge hook are the
    // window's, and the server hands both to the pages from its first request on.
    auto window = webview::BrowserWindow::Create(listener->Port());
    if (!window) plog::Fatal("%s", window.error());
    webview::BrowserWindow& browserWindow = **window;

    windowstools::vdmServiceStatus serviceStatus([&published](bool running) { published.ServiceRunning(running); });
    webview::SystemActions actions;
    actions.isElevated = [] { return platform::IsElevated(); };
    actions.startAsAdmin = [&fileConfig, &settings] {
        (void)fileConfig.Save();
        const std::string arguments = settings.options.browser ? "--browser" : "";
        if (auto started = windowstools::StartApp("runas", arguments, settings.trayDisabled); !started)
            plog::Level(3, "Start as admin: %s", started.error());
    };
    actions.openUrl = [](const std::string& url) { return windowstools::OpenUrl(url); };
    actions.openEventViewer = [&product] {
        if (auto opened = windowstools::OpenEventViewer(product.LogName); !opened)
            plog::Level(3, "Event viewer: %s", opened.error());
    };
    actions.serviceRunning = [&serviceStatus] { return serviceStatus.IsRunning(); };
    actions.setTheme = [&fileConfig](const std::string& theme) { fileConfig.UserParam.Theme = theme; };
    actions.setRefreshRate = [&fileConfig](int rate) { fileConfig.UserParam.RefreshRate = rate; };

    std::unique_ptr<webview::WebView> webView = webview::NewWebView(
        std::move(*window), *devices, **parametersManager, **userParametersManager, product, std::move(actions));
    published.Publish(*webView);

    server::ServerSettings serverSettings;
    serverSettings.product = product;
    serverSettings.elevated = platform::IsElevated();
    serverSettings.theme = fileConfig.UserParam.Theme;
    serverSettings.refreshRate = fileConfig.UserParam.RefreshRate;
    serverSettings.pageStartScript = browserWindow.PageStartScript();
    serverSettings.bridge = browserWindow.UpgradeHandler();
    ListCatalogue(serverSettings.processes, serverSettings.plugins);
    auto server = server::RunServer(std::move(*listener), *devices, std::move(serverSettings));
    if (!server) plog::Fatal("%s", server.error());

    webview::Window& ui = webView->BrowserWindow();
    ui.SetTitle(product.Title);
    windowstools::StopServiceWatch stopServiceWatch = windowstools::NotifyServiceStatus(product.ServiceName, serviceStatus);

    // Browser mode: the address with the run's token goes to standard output (for the user and for
    // scripts) and into a file only the user can read, beside the instance lock.
    ui.Navigate("http://" + serverAddress + "/index.html");
    std::filesystem::path tokenFile;
    if (auto folder = platform::InstanceLockFolder()) {
        tokenFile = *folder / (settings.lockName + ".token");
        if (auto written = browserWindow.WriteTokenFile(tokenFile); !written) {
            plog::Level(3, "Can not write %s: %s", tokenFile.string(), written.error().message());
            tokenFile.clear();
        }
    }
    SetPageAddress(browserWindow.PageAddress());
    WriteLine(stdout, browserWindow.PageAddress());

    platform::InstallInterruptHandler([&ui] {
        ui.Terminate();
        return true;
    });
    ui.Run();
    platform::RemoveInterruptHandler();

    stopServiceWatch();
    published.Withdraw();
    SetPageAddress({});
    webView->Close();
    (*server)->Close();
    (void)fileConfig.Save();
    if (!tokenFile.empty()) {
        std::error_code ignored;
        std::filesystem::remove(tokenFile, ignored);
    }
    webView.reset();
    plog::Level(kVerb, "End...");
    return 0;
}

}  // namespace vdm::app
