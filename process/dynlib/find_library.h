// Finding and loading one library file of the catalogue among its candidate paths.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "process/dynlib/error.h"
#include "process/dynlib/library.h"
#include "process/dynlib/search_folders.h"

namespace vdm::dynlib {

// The paths tried for the library file `file`, in order: the executable's folder joined with it;
// the working folder joined with it (when known); `file` itself, left to the system's search. An
// elevated manager tries only the first.
std::vector<std::filesystem::path> CandidatePaths(const std::filesystem::path& file, const SearchFolders& folders);

// Loads the first candidate that loads. A candidate that does not exist, or that is the same file
// (links followed) as one already tried, is passed over silently; the others' load errors are
// gathered. Fails with "dynamic library can not be loaded" and the gathered errors joined by "; ",
// or, when none was gathered, "dynamic library not found" and `utf8File`.
std::expected<Library, Error> FindAndLoadLibrary(const std::string& utf8File, const SearchFolders& folders);

}  // namespace vdm::dynlib
