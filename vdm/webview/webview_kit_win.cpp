/*
 * Fills a table of function pointers from a library loaded at run time, and separately reads the
 * installed WebView2 version from the registry. LoadWebViewKit runs Load once per process and
 * keeps the outcome, table or error, in static storage. Load checks the file, loads it, looks up
 * the exports through Resolve and asks for the version last. The registry path shares no state
 * with the loading path, so the two can be called in either order.
 */
#include "vdm/webview/webview_kit_win.h"

#include <windows.h>

#include <mutex>
#include <optional>

#include "platform/core/dynamic_library.h"
#include "platform/core/process.h"
#include "platform/core/text.h"

namespace vdm::webview {

namespace {

// The kit's version record: three numbers, then texts we do not need.
struct KitVersion {
    unsigned major;
    unsigned minor;
    unsigned patch;
};

// Function is deduced from the pointer passed in and the cast is unchecked, so a member declared
// with a signature unlike the export's still compiles and goes wrong only when called. On error
// `target` keeps its value.
template <class Function>
std::expected<void, std::string> Resolve(platform::LibraryHandle library, const char* name, Function& target) {
    const platform::SymbolAddress address = platform::LibrarySymbol(library, name);
    if (address == nullptr)
        return std::unexpected(std::string(kWebViewKitFile) + " has no export " + name + ": not the expected kit");
    target = reinterpret_cast<Function>(address);
    return {};
}

std::expected<WebViewKit, std::string> Load(const std::filesystem::path& folder) {
    const std::filesystem::path file =
        (folder.empty() ? platform::ExecutablePath().parent_path() : folder) / kWebViewKitFile;
    // The error_code overload does not throw; a path that cannot be queried is reported like a
    // missing file.
    std::error_code ignored;
    if (!std::filesystem::is_regular_file(file, ignored))
        return std::unexpected(std::string(kWebViewKitFile) + " is not beside the program (" +
                               platform::ToUtf8(file.wstring()) + ")");
    auto library = platform::LoadDynamicLibrary(file);
    // Mostly a missing MSVC runtime (MSVCP140.dll, VCRUNTIME140.dll).
    if (!library)
        return std::unexpected(std::string(kWebViewKitFile) + " can not be loaded (" + library.error() +
                               "); is the Microsoft Visual C++ runtime installed?");
    WebViewKit kit;
    // The whole list is resolved, in this order, before the loop below looks at a result, so the
    // error returned is the first failure in list order.
    const std::pair<const char*, std::expected<void, std::string>> resolved[] = {
        {"create", Resolve(*library, "webview_create", kit.create)},
        {"destroy", Resolve(*library, "webview_destroy", kit.destroy)},
        {"run", Resolve(*library, "webview_run", kit.run)},
        {"terminate", Resolve(*library, "webview_terminate", kit.terminate)},
        {"dispatch", Resolve(*library, "webview_dispatch", kit.dispatch)},
        {"window", Resolve(*library, "webview_get_window", kit.getWindow)},
        {"title", Resolve(*library, "webview_set_title", kit.setTitle)},
        {"navigate", Resolve(*library, "webview_navigate", kit.navigate)},
        {"init", Resolve(*library, "webview_init", kit.init)},
        {"eval", Resolve(*library, "webview_eval", kit.eval)},
        {"bind", Resolve(*library, "webview_bind", kit.bind)},
        {"return", Resolve(*library, "webview_return", kit.returnResult)},
    };
    for (const auto& [what, result] : resolved) {
        if (!result) return std::unexpected(result.error());
    }
    using VersionFunction = const KitVersion* (*)();
    VersionFunction version = nullptr;
    // Unlike the exports above, this one is optional: without it the kit is still accepted and
    // `version` stays empty.
    if (Resolve(*library, "webview_version", version) && version != nullptr) {
        if (const KitVersion* number = version(); number != nullptr)
            kit.version = std::to_string(number->major) + "." + std::to_string(number->minor) + "." +
                          std::to_string(number->patch);
    }
    return kit;
}

// REG_SZ `value` of `key` in `root`, in the 32-bit view where the runtime's installer writes it.
std::optional<std::wstring> RegistryText(HKEY root, const wchar_t* key, const wchar_t* value) {
    // Room for 63 characters and the terminator. RegGetValueW fails on a longer value, which then
    // counts as absent; `size` is in bytes, not characters.
    wchar_t text[64] = {};
    DWORD size = sizeof(text);
    const LSTATUS status =
        RegGetValueW(root, key, value, RRF_RT_REG_SZ | RRF_SUBKEY_WOW6432KEY, nullptr, text, &size);
    if (status != ERROR_SUCCESS) return std::nullopt;
    return std::wstring(text);
}

}  // namespace

std::expected<const WebViewKit*, std::string> LoadWebViewKit(const std::filesystem::path& folder) {
    static std::once_flag once;
    static std::expected<WebViewKit, std::string> kit = std::unexpected(std::string());
    // Only the first call's `folder` matters: later calls get the same kit or the same error, and
    // a failed load is not tried again.
    std::call_once(once, [&folder] { kit = Load(folder); });
    if (!kit) return std::unexpected(kit.error());
    return &*kit;
}

std::expected<std::string, std::string> WebView2RuntimeVersion() {
    // The runtime's client id, under which its installer records the installed version ("pv").
    constexpr const wchar_t* kClientKey =
        L"SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
        const std::optional<std::wstring> version = RegistryText(root, kClientKey, L"pv");
        // An empty or all-zero version counts as not installed, and the search moves on from the
        // machine's key to the user's.
        if (version && !version->empty() && *version != L"0.0.0.0") return platform::ToUtf8(std::wstring_view(*version));
    }
    return std::unexpected(std::string("the Microsoft Edge WebView2 runtime is not installed"));
}

}  // namespace vdm::webview
