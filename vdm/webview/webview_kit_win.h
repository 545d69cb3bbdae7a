// The browser-window kit on Windows: "libwebview.dll" beside the program, a small library over
// the system's WebView2 control with a C interface, loaded at run time (no headers or import
// library needed to build). It needs the MSVC runtime and the WebView2 runtime on the machine.
//
// Threads: LoadWebViewKit may be called from any thread (it loads once). The kit's functions
// follow the kit's rules: everything on the thread that created the window, except dispatch and
// terminate.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace vdm::webview {

inline constexpr const char* kWebViewKitFile = "libwebview.dll";

// The kit's C interface as it exports it. Functions of newer kits return an error number where
// older ones returned nothing; we do not read those results.
struct WebViewKit {
    using Handle = void*;
    using DispatchFunction = void (*)(Handle, void* argument);
    using BindFunction = void (*)(const char* id, const char* argumentsJson, void* argument);

    Handle (*create)(int debug, void* parentWindow) = nullptr;
    void (*destroy)(Handle) = nullptr;
    void (*run)(Handle) = nullptr;
    void (*terminate)(Handle) = nullptr;
    void (*dispatch)(Handle, DispatchFunction, void* argument) = nullptr;
    void* (*getWindow)(Handle) = nullptr;
    void (*setTitle)(Handle, const char* title) = nullptr;
    void (*navigate)(Handle, const char* url) = nullptr;
    void (*init)(Handle, const char* script) = nullptr;
    void (*eval)(Handle, const char* script) = nullptr;
    void (*bind)(Handle, const char* name, BindFunction, void* argument) = nullptr;
    // status 0 resolves the page's promise with the JSON `result`, any other rejects it.
    void (*returnResult)(Handle, const char* id, int status, const char* result) = nullptr;
    // The kit's version as "major.minor.patch", when it tells.
    std::string version;
};

// The kit from `folder` (the program's own folder when empty), loaded once for the process; the
// error says what is missing: the file, one of its own libraries, or an export.
std::expected<const WebViewKit*, std::string> LoadWebViewKit(const std::filesystem::path& folder = {});

// The installed WebView2 runtime's version, from where its installer registers it (machine-wide
// or for the user); the error says it is not installed.
std::expected<std::string, std::string> WebView2RuntimeVersion();

}  // namespace vdm::webview
