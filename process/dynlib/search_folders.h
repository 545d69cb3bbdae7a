// Where the manager looks for the libraries of its catalogue.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace vdm::dynlib {

// Full path (UTF-8) of the module holding the loader code: the manager's executable. Empty when
// the system cannot tell.
std::string GetThisLibraryPath();

struct SearchFolders {
    // The folder of GetThisLibraryPath.
    std::filesystem::path executableFolder;
    // The current folder; absent when it cannot be read.
    std::optional<std::filesystem::path> workingFolder;
    // An elevated manager loads only from its executable's folder: the working folder and the
    // system's own search for a bare name are places an unprivileged user may plant a library in.
    bool elevated = false;

    // This process's folders and elevation.
    static SearchFolders OfThisProcess();
};

}  // namespace vdm::dynlib
