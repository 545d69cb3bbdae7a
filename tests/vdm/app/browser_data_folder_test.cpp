/*
 * Drives BrowserDataFolder through creation, moves and destruction, using a fresh temporary parent
 * so that the checks see only their own folders. Create gives either an owner object or an error
 * text; the owner deletes the folder with its content when it ends, unless Keep was called first.
 * Without a parent, Create uses the system's temporary folder.
 */
#include "vdm/app/browser_data_folder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>

#include "tests/support/temporary_folder.h"

namespace vdm::app {
namespace {

TEST(BrowserDataFolder, FreshPrivateFoldersRemovedWithTheirContentAtTheEnd) {
    const vdm::test::TemporaryFolder parent;
    std::set<std::filesystem::path> seen;
    for (int i = 0; i < 3; ++i) {
        auto folder = BrowserDataFolder::Create(parent.Path());
        ASSERT_TRUE(folder) << folder.error();
        const std::filesystem::path path = folder->Path();
        EXPECT_EQ(path.parent_path(), parent.Path());
        EXPECT_TRUE(std::regex_match(path.filename().string(), std::regex("vdm[0-9]+"))) << path;
        // insert gives false for a path already in the set. The earlier folders are gone by now,
        // so only this set can reveal a reused name.
        EXPECT_TRUE(seen.insert(path).second) << "made twice: " << path;
#ifndef _WIN32
        EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
                  std::filesystem::perms::owner_all);
#endif
        std::filesystem::create_directories(path / "Default" / "Cache");
        // The unnamed stream closes at the end of the statement, so no open handle stands in the
        // way of the removal.
        std::ofstream(path / "Default" / "Cache" / "data_0") << "cached";

        // Moving hands the folder over; only the last owner removes it.
        BrowserDataFolder moved = std::move(*folder);
        EXPECT_TRUE(std::filesystem::exists(path));
        {
            [[maybe_unused]] BrowserDataFolder last = std::move(moved);
        }
        EXPECT_FALSE(std::filesystem::exists(path));
    }
}

TEST(BrowserDataFolder, KeptAfterAFatalEnd) {
    const vdm::test::TemporaryFolder parent;
    std::filesystem::path path;
    {
        auto folder = BrowserDataFolder::Create(parent.Path());
        ASSERT_TRUE(folder) << folder.error();
        path = folder->Path();
        folder->Keep();
    }
    EXPECT_TRUE(std::filesystem::is_directory(path));
}

TEST(BrowserDataFolder, TheUsersTemporaryFolderByDefault) {
    auto folder = BrowserDataFolder::Create();
    ASSERT_TRUE(folder) << folder.error();
    // The system's name of the folder may end in a separator.
    EXPECT_EQ(folder->Path().parent_path(), (std::filesystem::temp_directory_path() / "vdm").parent_path());
}

TEST(BrowserDataFolder, AParentThatIsNotThereGivesAnErrorText) {
    const vdm::test::TemporaryFolder parent;
    const auto folder = BrowserDataFolder::Create(parent.Path() / "missing");
    ASSERT_FALSE(folder);
    EXPECT_NE(folder.error().find("missing"), std::string::npos) << folder.error();
}

}  // namespace
}  // namespace vdm::app
