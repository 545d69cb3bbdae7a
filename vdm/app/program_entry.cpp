#include "vdm/app/program_entry.h"

#include <cstdio>
#include <string>

#include "platform/core/elevation.h"
#include "vdm/app/options.h"
#include "vdm/app/product_info.h"
#include "vdm/app/single_instance.h"
#include "vdm/app/vdm_main.h"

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
    // Until this build has a desktop window, every start serves the pages to a local browser.
    settings.options.browser = true;
    settings.lockName = std::string(LockName(settings.options.browser, settings.trayDisabled));

    // A second start: the first one shows its address again (browser mode) and this one ends.
    const auto started = CreateSingleInstance(settings.lockName, product.Title, [] {
        const std::string address = CurrentPageAddress();
        if (!address.empty()) {
            std::fputs((address + "\n").c_str(), stdout);
            std::fflush(stdout);
        }
    });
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
