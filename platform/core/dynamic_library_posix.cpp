#include "platform/core/dynamic_library.h"

#include <dlfcn.h>

namespace vdm::platform {

std::expected<LibraryHandle, std::string> LoadDynamicLibrary(const std::filesystem::path& path) {
    // RTLD_NOW: a library missing a symbol it needs fails here, not at its first call.
    void* native = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (native == nullptr) {
        const char* reason = dlerror();
        return std::unexpected(std::string(reason ? reason : "dlopen failed"));
    }
    return LibraryHandle(native);
}

SymbolAddress LibrarySymbol(LibraryHandle library, const char* name) noexcept {
    if (!library) return nullptr;
    return reinterpret_cast<SymbolAddress>(dlsym(library.Native(), name));
}

std::expected<SymbolAddress, std::string> FindLibrarySymbol(LibraryHandle library, const char* name) {
    if (!library) return std::unexpected(std::string("no library loaded"));
    dlerror();  // a null export is legal: only a text set by this lookup means "none"
    void* address = dlsym(library.Native(), name);
    if (address == nullptr) {
        const char* reason = dlerror();
        if (reason != nullptr) return std::unexpected(std::string(reason));
    }
    return reinterpret_cast<SymbolAddress>(address);
}

}  // namespace vdm::platform
