/*
 * Turns one library file name into an ordered list of paths and returns the first that loads.
 * Failures of files that exist are collected on the way, which decides between the two final
 * errors: found but not loadable, or not found.
 */
#include "process/dynlib/find_library.h"

#include <algorithm>
#include <system_error>

namespace vdm::dynlib {

namespace fs = std::filesystem;

std::vector<fs::path> CandidatePaths(const fs::path& file, const SearchFolders& folders) {
    std::vector<fs::path> candidates;
    // Joining an empty folder would give the bare file name, and with it the system's search, even
    // when elevated. An elevated process without a known executable folder gets an empty list
    // instead.
    if (!folders.executableFolder.empty()) candidates.push_back(folders.executableFolder / file);
    if (folders.elevated) return candidates;
    if (folders.workingFolder) candidates.push_back(*folders.workingFolder / file);
    candidates.push_back(file);
    return candidates;
}

std::expected<Library, Error> FindAndLoadLibrary(const std::string& utf8File, const SearchFolders& folders) {
    std::vector<fs::path> examined;  // the files tried and failed, links resolved
    std::string gathered;
    for (const fs::path& candidate : CandidatePaths(PathFromUtf8(utf8File), folders)) {
        Library library;
        auto loaded = library.Load(Utf8FromPath(candidate));
        if (loaded) return library;
        std::error_code error;
        // A relative path is resolved against the current folder, so the bare name can turn out to
        // be the working folder's file again; the check below then keeps its error from being
        // reported twice.
        const fs::path resolved = fs::canonical(candidate, error);
        if (error) continue;  // no such file
        if (std::ranges::find(examined, resolved) != examined.end()) continue;
        examined.push_back(resolved);
        if (!gathered.empty()) gathered += "; ";
        // Only the details are taken, because Wrapped puts its own base text in front of the
        // joined list.
        gathered += loaded.error().Details();
    }
    if (!gathered.empty()) return std::unexpected(Error::Wrapped(ErrorKind::kLibraryCannotBeLoaded, gathered));
    return std::unexpected(Error::Wrapped(ErrorKind::kLibraryNotFound, utf8File));
}

}  // namespace vdm::dynlib
