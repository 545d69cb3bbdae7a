// The libraries the build puts beside the tests for the manager's loader and catalogue, and
// copying them into throw-away folders.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "platform/core/dynamic_library.h"
#include "platform/core/process.h"

namespace vdm::test {

// The build's bin folder: the running test's own folder.
inline std::filesystem::path TestBinFolder() { return platform::ExecutablePath().parent_path(); }

// "tolvix.quorvane.cl" → "tolvix.quorvane.cl.so" (".dll" on Windows).
inline std::string WithLibrarySuffix(std::string_view stem) {
    return std::string(stem) + std::string(platform::kDynamicLibrarySuffix);
}

inline std::filesystem::path ReferenceEngineFile() { return TestBinFolder() / WithLibrarySuffix("tolvix.quorvane.cl"); }
inline std::filesystem::path ReferencePluginFile() { return TestBinFolder() / WithLibrarySuffix("tolvix.tessel"); }
inline std::filesystem::path EngineVariantFile(std::string_view variant) {
    return TestBinFolder() / "engine-variants" / std::string(variant) / WithLibrarySuffix("tolvix.quorvane.cl");
}
inline std::filesystem::path PluginVariantFile(std::string_view variant) {
    return TestBinFolder() / "plugin-variants" / std::string(variant) / WithLibrarySuffix("tolvix.tessel");
}
// A folder made by the build standing for a manager's folder ("reference", "renamed").
inline std::filesystem::path CatalogueFolder(std::string_view name) {
    return TestBinFolder() / "catalogue-libraries" / std::string(name);
}

// Copies `source` into `folder` as `name` and returns the copy.
inline std::filesystem::path CopyLibrary(const std::filesystem::path& source, const std::filesystem::path& folder,
                                         std::string_view name) {
    const std::filesystem::path target = folder / std::string(name);
    std::filesystem::copy_file(source, target, std::filesystem::copy_options::overwrite_existing);
    return target;
}

// A file that exists under a library's name but is no library.
inline std::filesystem::path WriteNonLibrary(const std::filesystem::path& folder, std::string_view name) {
    const std::filesystem::path target = folder / std::string(name);
    std::ofstream(target) << "not a library\n";
    return target;
}

inline std::string Utf8(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

}  // namespace vdm::test
