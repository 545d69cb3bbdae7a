// The engine libraries the build puts beside the tests, and throw-away folders to copy them into.
#pragma once

#include <atomic>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>

#include "platform/core/process.h"
#include "service/program_entry.h"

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
#ifdef _WIN32
    return std::string(stem) + ".dll";
#else
    return std::string(stem) + ".so";
#endif
}

// A fresh folder under the temporary folder, removed with everything in it at the end (a library
// loaded from it stays mapped; removing it may then fail on Windows and is left to the system).
class ScratchFolder {
public:
    ScratchFolder() {
        static std::atomic<unsigned> counter{0};
        std::random_device random;
        path_ = std::filesystem::temp_directory_path() /
                ("vdm-engine-test-" + std::to_string(random()) + "-" + std::to_string(counter++));
        std::filesystem::create_directories(path_);
    }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const std::filesystem::path& Path() const noexcept { return path_; }

    // A sub-folder, created.
    std::filesystem::path Folder(std::string_view name) const {
        const std::filesystem::path folder = path_ / std::string(name);
        std::filesystem::create_directories(folder);
        return folder;
    }

private:
    std::filesystem::path path_;
};

// Copies `source` to `folder`/`name` (the source's own name when empty) and returns the copy.
inline std::filesystem::path CopyInto(const std::filesystem::path& source, const std::filesystem::path& folder,
                                      const std::string& name = {}) {
    const std::filesystem::path target = folder / (name.empty() ? source.filename() : std::filesystem::path(name));
    std::filesystem::copy_file(source, target, std::filesystem::copy_options::overwrite_existing);
    return target;
}

}  // namespace vdm::test
