// Loading a dynamic library and finding its exports (LoadLibraryExW/GetProcAddress, dlopen/dlsym).
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace vdm::platform {

// The file name suffix of a dynamic library on this target.
#ifdef _WIN32
inline constexpr std::string_view kDynamicLibrarySuffix = ".dll";
#else
inline constexpr std::string_view kDynamicLibrarySuffix = ".so";
#endif

// A loaded library. It owns nothing: a library loaded here stays loaded for the life of the process,
// so its code and its own texts stay valid however long a caller keeps them.
class LibraryHandle {
public:
    LibraryHandle() = default;
    explicit LibraryHandle(void* native) noexcept : native_(native) {}
    explicit operator bool() const noexcept { return native_ != nullptr; }
    void* Native() const noexcept { return native_; }

private:
    void* native_ = nullptr;
};

// The generic function pointer an export arrives as; callers convert it to the export's real type.
using SymbolAddress = void (*)();

// Loads the library at `path`. Windows searches for its dependencies in the library's own folder,
// the application folder, the folders the process added and the system folder; that search set
// takes an absolute path, so a relative one fails there. Linux resolves every symbol now and
// keeps the library's symbols out of the global scope. The error is the system's text.
std::expected<LibraryHandle, std::string> LoadDynamicLibrary(const std::filesystem::path& path);

// The export named exactly `name`, or null when the library has none.
SymbolAddress LibrarySymbol(LibraryHandle library, const char* name) noexcept;

// The export named exactly `name`, or the system's text saying why there is none.
std::expected<SymbolAddress, std::string> FindLibrarySymbol(LibraryHandle library, const char* name);

}  // namespace vdm::platform
