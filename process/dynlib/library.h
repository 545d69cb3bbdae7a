// One dynamic library loaded by the manager: the module and the path it was loaded from.
#pragma once

#include <expected>
#include <string>

#include "platform/core/dynamic_library.h"
#include "process/dynlib/error.h"

namespace vdm::dynlib {

// Not thread-safe: loaded and bound on one thread, then only read.
class Library {
public:
    // Remembers `utf8Path` and loads that file. Windows resolves the library's own dependencies
    // from its folder, the application folder, the folders the process added and the system
    // folder. Fails with "can not load dynamic library" wrapped with the path and the system text.
    std::expected<void, Error> Load(const std::string& utf8Path);

    // The export named exactly `name`, or "symbol not found" wrapped with the name and the system
    // text. A library exporting the name with a null address counts as not exporting it.
    std::expected<platform::SymbolAddress, Error> GetSymbol(const std::string& name) const;

    // Forgets the module. The library itself stays loaded until the process ends: texts it handed
    // out and callbacks it holds must stay valid.
    void Close() noexcept { module_ = platform::LibraryHandle(); }
    bool IsOk() const noexcept { return static_cast<bool>(module_); }
    const std::string& GetPath() const noexcept { return path_; }

private:
    platform::LibraryHandle module_;
    std::string path_;
};

// A UTF-8 text as a path, and back (a plain std::string would be read in the ANSI code page on
// Windows).
std::filesystem::path PathFromUtf8(std::string_view utf8);
std::string Utf8FromPath(const std::filesystem::path& path);

}  // namespace vdm::dynlib
