// Throw-away folders for tests and benches.
#pragma once

#include <filesystem>
#include <string_view>

namespace vdm::test {

// A fresh folder under the system's temporary folder, <prefix>-<unique name>, removed with
// everything in it when the object ends. Mode 0755, so that a child running as another user
// reaches what is inside. (A library loaded from it stays mapped; removing it may then fail on
// Windows and is left to the system.)
class TemporaryFolder {
public:
    explicit TemporaryFolder(std::string_view prefix = "vdm-test");
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const std::filesystem::path& Path() const noexcept { return path_; }
    // A folder inside, created with the same mode.
    std::filesystem::path Folder(std::string_view name) const;

private:
    std::filesystem::path path_;
};

}  // namespace vdm::test
