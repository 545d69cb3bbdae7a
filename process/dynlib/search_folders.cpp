/*
 * Gathers the folders and the elevation state that decide which candidate paths are tried.
 */
#include "process/dynlib/search_folders.h"

#include <system_error>

#include "platform/core/elevation.h"
#include "platform/core/process.h"
#include "process/dynlib/library.h"

namespace vdm::dynlib {

std::string GetThisLibraryPath() { return Utf8FromPath(platform::ExecutablePath()); }

SearchFolders SearchFolders::OfThisProcess() {
    SearchFolders folders;
    folders.executableFolder = platform::ExecutablePath().parent_path();
    std::error_code error;
    // The error_code form reports failure without throwing; workingFolder then stays absent and
    // CandidatePaths leaves that candidate out.
    std::filesystem::path current = std::filesystem::current_path(error);
    if (!error) folders.workingFolder = std::move(current);
    folders.elevated = platform::IsElevated();
    return folders;
}

}  // namespace vdm::dynlib
