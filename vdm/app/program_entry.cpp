#include "vdm/app/program_entry.h"

#include <cstdio>
#include <string>

#include "platform/core/elevation.h"
#include "vdm/app/options.h"
#include "vdm/app/product_info.h"
#include "vdm/app/single_instance.h"
#include "vdm/app/vdm_main.h"
#include "vdm/webview/desktop_window.h"

namespace vdm::app {

int ProgramEntry(const std::vector<std::string>& arguments) {
    const ParsedOptions parsed = ParseOptions(arguments);
    if (!parsed.options) {
        std::fputs(parsed.errorText.c_str(), stderr);
        return parsed.exitCode;
    }
    const bool elevated = platform::IsElevated();

    ProductInfo product = BuiltInProductInfo();
    product.Title = std::string(kTitle) + (elevated ? kAdministratorSuffix : "");

    MainSettings settings;
    settings.options = *parsed.options;
    // An elevated manager never shows a tray icon.
    settings.trayDisabled = settings.options.disableTray || elevated;
    // The desktop window when a display is there; otherwise the pages go to a local browser.
    if (!settings.options.browser) {
        if (auto desktop = webview::ConnectDesktop(); !desktop) {
            settings.options.browser = true;
            settings.browserReason = desktop.error();
            settings.browserOnDesktop = webview::BrowserStandsInOnDesktop();
        }
    }
    settings.lockName = std::string(LockName(settings.options.browser, settings.trayDisabled));

    // A second start: the first one comes forward (browser mode: shows its address again) and
    // this one ends.
    const auto started = CreateSingleInstance(settings.lockName, product.Title, [] { ComeForward(); });
    if (!started) {
        std::fputs((started.error() + "\n").c_str(), stderr);
        return 1;
    }
    if (*started == InstanceStart::another) return 0;

    const int exitCode = Vdmmain(std::move(product), settings);
    ReleaseSingleInstance();
    return exitCode;
}

}  // namespace vdm::app
