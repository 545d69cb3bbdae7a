#include "platform/core/dynamic_library.h"

#include <windows.h>

#include "platform/core/system_error.h"

namespace vdm::platform {

namespace {

// LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | _APPLICATION_DIR | _USER_DIRS | _SYSTEM32: the library's
// dependencies come from its own folder, the application folder, the folders the process added
// and the system folder, never from the current folder or PATH.
constexpr DWORD kSearchSet = 0x00000F00;

}  // namespace

std::expected<LibraryHandle, std::string> LoadDynamicLibrary(const std::filesystem::path& path) {
    // A relative path fails with ERROR_INVALID_PARAMETER: the library's own folder must be known.
    HMODULE module = LoadLibraryExW(path.wstring().c_str(), nullptr, kSearchSet);
    if (module == nullptr) {
        return std::unexpected(SystemErrorText(static_cast<std::int32_t>(GetLastError())));
    }
    return LibraryHandle(static_cast<void*>(module));
}

SymbolAddress LibrarySymbol(LibraryHandle library, const char* name) noexcept {
    if (!library) return nullptr;
    // FARPROC to the generic function pointer type: the caller converts it to the real signature.
    return reinterpret_cast<SymbolAddress>(GetProcAddress(static_cast<HMODULE>(library.Native()), name));
}

std::expected<SymbolAddress, std::string> FindLibrarySymbol(LibraryHandle library, const char* name) {
    if (!library) return std::unexpected(SystemErrorText(kErrorInvalidHandle));
    FARPROC address = GetProcAddress(static_cast<HMODULE>(library.Native()), name);
    if (address == nullptr) return std::unexpected(SystemErrorText(static_cast<std::int32_t>(GetLastError())));
    return reinterpret_cast<SymbolAddress>(address);
}

}  // namespace vdm::platform
