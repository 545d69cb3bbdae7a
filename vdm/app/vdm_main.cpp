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
#include "vdm/app/app_icon.h"
#include "vdm/app/browser_data_folder.h"
#include "vdm/app/file_config.h"
#include "vdm/app/tray.h"
#include "vdm/devices/driver_device_manager.h"
#include "vdm/parameters/parameters_manager.h"
#include "vdm/parameters/user_parameters_manager.h"
#include "vdm/server/server.h"
#include "vdm/webview/browser_window.h"
#include "vdm/webview/desktop_window.h"
#include "vdm/webview/published_web_view.h"
#include "vdm/webview/web_view.h"
#include "vdm/windowstools/service_status.h"
#include "vdm/windowstools/system_helpers.h"

namespace vdm::app {
namespace {

std::mutex pageAddressLock;
std::string pageAddress;
// Browser mode in place of the desktop window: a come-forward request opens the page again.
bool openPageForward = false;

void SetPageAddress(std::string address, bool openOnForward) {
    std::lock_guard lock(pageAddressLock);
    pageAddress = std::move(address);
    openPageForward = openOnForward;
}

void OpenPage(const std::string& address) {
    if (auto opened = windowstools::OpenUrl(address); !opened) plog::Level(3, "Open the page: %s", opened.error());
}

// The desktop window while it runs, for the come-forward requests; under pageAddressLock.
webview::DesktopWindow* forwardWindow = nullptr;

void SetForwardWindow(webview::DesktopWindow* window) {
    std::lock_guard lock(pageAddressLock);
    forwardWindow = window;
}

// The stored placement's values, as the window takes them.
webview::WindowPlacement PlacementOf(const WndPos& stored) {
    return {stored.Left, stored.Top, stored.Width, stored.Height, stored.Maximize};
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

// The tray item, or none (logged) when the system has no tray to show it in: the program stays
// usable, closing the window (or Ctrl+C in browser mode) then ends it.
std::unique_ptr<Tray> MakeTray(const std::string& title, const std::filesystem::path& browserData, Tray::Actions actions) {
    const std::filesystem::path iconFolder = browserData / "icons";
    std::error_code ignored;
    std::filesystem::create_directories(iconFolder, ignored);
    auto created = Tray::Create(title, iconFolder, std::move(actions));
    if (!created) {
        plog::Level(3, "No tray icon: %s", created.error());
        return nullptr;
    }
    return std::move(*created);
}

}  // namespace

void ComeForward() {
    std::lock_guard lock(pageAddressLock);
    if (forwardWindow != nullptr) {
        webview::DesktopWindow* window = forwardWindow;
        // The window is cleared from here before it goes, and drops what it had not run.
        window->Dispatch([window] { window->Present(); });
        return;
    }
    if (pageAddress.empty()) return;
    WriteLine(stdout, pageAddress);
    if (openPageForward) OpenPage(pageAddress);
}

int Vdmmain(ProductInfo product, const MainSettings& settings) {
    windowstools::SetupLogging(settings.options.verbose);
    plog::Level(plog::kVerb, "Starting...");
    bool desktop = !settings.options.browser;
    bool browserOnDesktop = settings.browserOnDesktop;
    if (!settings.browserReason.empty())
        plog::Level(4, "Serving the pages to a local browser: %s", settings.browserReason);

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
    // window's, and the server hands both to the pages from its first request on. The desktop
    // window brings its bridge into its pages itself.
    std::unique_ptr<webview::Window> window;
    webview::BrowserWindow* browserWindow = nullptr;
    webview::DesktopWindow* desktopWindow = nullptr;
    if (desktop) {
        webview::DesktopWindowSettings windowSettings;
        windowSettings.dataFolder = browserData->Path();
        windowSettings.origin = "http://" + serverAddress;
        windowSettings.openElsewhere = [](const std::string& url) {
            if (auto opened = windowstools::OpenUrl(url); !opened) plog::Level(3, "Open %s: %s", url, opened.error());
        };
        auto created = webview::NewDesktopWindow(windowSettings);
        if (created) {
            SetDefaultWindowIcons();
            desktopWindow = created->get();
            window = std::move(*created);
        } else if (webview::BrowserStandsInOnDesktop()) {
            // The control is there but does not start (a broken runtime, say): the user's browser.
            plog::Level(4, "Serving the pages to a local browser: %s", created.error());
            desktop = false;
            browserOnDesktop = true;
        } else {
            plog::Fatal("%s", created.error());
        }
    }
    if (!desktop) {
        auto created = webview::BrowserWindow::Create(listener->Port());
        if (!created) plog::Fatal("%s", created.error());
        browserWindow = created->get();
        window = std::move(*created);
    }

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
        std::move(window), *devices, **parametersManager, **userParametersManager, product, std::move(actions));
    published.Publish(*webView);

    server::ServerSettings serverSettings;
    serverSettings.product = product;
    serverSettings.elevated = platform::IsElevated();
    serverSettings.theme = fileConfig.UserParam.Theme;
    serverSettings.refreshRate = fileConfig.UserParam.RefreshRate;
    if (browserWindow != nullptr) {
        serverSettings.pageStartScript = browserWindow->PageStartScript();
        serverSettings.bridge = browserWindow->UpgradeHandler();
    }
    ListCatalogue(serverSettings.processes, serverSettings.plugins);
    auto server = server::RunServer(std::move(*listener), *devices, std::move(serverSettings));
    if (!server) plog::Fatal("%s", server.error());

    webview::Window& ui = webView->BrowserWindow();
    ui.SetTitle(product.Title);
    windowstools::StopServiceWatch stopServiceWatch = windowstools::NotifyServiceStatus(product.ServiceName, serviceStatus);

    std::unique_ptr<Tray> tray;
    if (desktopWindow != nullptr) {
        // The placement comes before the first showing: the window opens where and as big as it was.
        webview::PlacementEvents placementEvents;
        placementEvents.size = [&fileConfig](int width, int height) {
            fileConfig.Main.Width = width;
            fileConfig.Main.Height = height;
        };
        placementEvents.position = [&fileConfig](int left, int top) {
            fileConfig.Main.Left = left;
            fileConfig.Main.Top = top;
        };
        placementEvents.maximized = [&fileConfig](bool maximized) { fileConfig.Main.Maximize = maximized; };
        desktopWindow->Place(PlacementOf(fileConfig.Main), std::move(placementEvents));

        if (!settings.trayDisabled) {
            // The tray's actions may come from its own thread (Windows): through the UI thread.
            Tray::Actions trayActions;
            trayActions.open = [desktopWindow] { desktopWindow->Dispatch([desktopWindow] { desktopWindow->Present(); }); };
            trayActions.close = [desktopWindow] {
                desktopWindow->Dispatch([desktopWindow] {
                    desktopWindow->SetHideOnClose(false);
                    desktopWindow->Terminate();
                });
            };
            tray = MakeTray(product.Title, browserData->Path(), std::move(trayActions));
        }
        desktopWindow->SetHideOnClose(tray != nullptr);
        ui.Navigate("http://" + serverAddress + "/index.html");
        desktopWindow->Start(tray != nullptr && settings.options.minimize);
        SetForwardWindow(desktopWindow);
    }

    // Browser mode: the address with the run's token goes to standard output (for the user and for
    // scripts) and into a file only the user can read, beside the instance lock.
    std::filesystem::path tokenFile;
    if (browserWindow != nullptr) {
        ui.Navigate("http://" + serverAddress + "/index.html");
        if (auto folder = platform::InstanceLockFolder()) {
            tokenFile = *folder / (settings.lockName + ".token");
            if (auto written = browserWindow->WriteTokenFile(tokenFile); !written) {
                plog::Level(3, "Can not write %s: %s", tokenFile.string(), written.error().message());
                tokenFile.clear();
            }
        }
        const std::string address = browserWindow->PageAddress();
        SetPageAddress(address, browserOnDesktop);
        WriteLine(stdout, address);
        if (browserOnDesktop) {
            // -m with the tray: the pages wait for the tray's "Open", as the window would.
            if (settings.trayDisabled || !settings.options.minimize) OpenPage(address);
            if (!settings.trayDisabled) {
                Tray::Actions trayActions;
                trayActions.open = [address] { OpenPage(address); };
                trayActions.close = [&ui] { ui.Terminate(); };
                tray = MakeTray(product.Title, browserData->Path(), std::move(trayActions));
            }
        }
    }

    platform::InstallInterruptHandler([&ui] {
        ui.Terminate();
        return true;
    });
    ui.Run();
    platform::RemoveInterruptHandler();

    stopServiceWatch();
    published.Withdraw();
    SetPageAddress({}, false);
    SetForwardWindow(nullptr);
    tray.reset();
    webView->Close();
    (*server)->Close();
    (void)fileConfig.Save();
    if (!tokenFile.empty()) {
        std::error_code ignored;
        std::filesystem::remove(tokenFile, ignored);
    }
    webView.reset();
    plog::Level(plog::kVerb, "End...");
    return 0;
}

}  // namespace vdm::app
