// The engine libraries the build puts beside the tests, and copying them into throw-away folders
// (TemporaryFolder).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/core/dynamic_library.h"
#include "platform/core/process.h"
#include "service/program_entry.h"
#include "tests/support/temporary_folder.h"

namespace vdm::test {

// The folder of the running test executable: the build's bin folder.
inline std::filesystem::path BinFolder() { return platform::ExecutablePath().parent_path(); }

// The reference engine the service loads, built beside the programs.
inline std::filesystem::path EngineLibrary() { return BinFolder() / std::string(service::kEngineLibraryFile); }

// A variant of the reference engine built for the binding's edge cases.
inline std::filesystem::path VariantLibrary(std::string_view variant,
                                            std::string_view file = service::kEngineLibraryFile) {
    return BinFolder() / "engine-variants" / std::string(variant) / std::string(file);
}

// A file name with this target's library extension: LibraryFileName("tolvix.other.cl").
inline std::string LibraryFileName(std::string_view stem) {
    return std::string(stem) + std::string(platform::kDynamicLibrarySuffix);
}

// Copies `source` to `folder`/`name` (the source's own name when empty) and returns the copy.
inline std::filesystem::path CopyInto(const std::filesystem::path& source, const std::filesystem::path& folder,
                                      const std::string& name = {}) {
    const std::filesystem::path target = folder / (name.empty() ? source.filename() : std::filesystem::path(name));
    std::filesystem::copy_file(source, target, std::filesystem::copy_options::overwrite_existing);
    return target;
}

}  // namespace vdm::test
