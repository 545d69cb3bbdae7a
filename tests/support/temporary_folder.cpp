/*
 * Creates uniquely named folders that other users can enter, and removes the whole tree when the
 * owning object ends.
 */
#include "tests/support/temporary_folder.h"

#include <string>
#include <system_error>

#include "tests/support/unique_name.h"

namespace vdm::test {

namespace {

std::filesystem::path CreateReachable(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    // The umask can narrow the mode a new folder gets, so it is set explicitly afterwards.
    std::filesystem::permissions(folder, std::filesystem::perms(0755));
    return folder;
}

}  // namespace

TemporaryFolder::TemporaryFolder(std::string_view prefix)
    : path_(CreateReachable(std::filesystem::temp_directory_path() / (std::string(prefix) + "-" + UniqueName()))) {}

TemporaryFolder::~TemporaryFolder() {
    // The overload taking an error code reports a failed removal without throwing from the
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path TemporaryFolder::Folder(std::string_view name) const {
    return CreateReachable(path_ / std::string(name));
}

}  // namespace vdm::test
