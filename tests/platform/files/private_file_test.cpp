/*
 * Checks that private files are replaced as a whole and read back within a size limit. Each test
 * works in a temporary folder of its own, writes through ReplacePrivateFile and then looks at the
 * content, at the folder's entries or, outside Windows, at the permissions. The failure cases also
 * check that nothing was created or lost on the way.
 */
#include "platform/files/private_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/support/file_text.h"
#include "tests/support/isolated_key_setting.h"

namespace {

namespace fs = std::filesystem;
using vdm::platform::ReadPrivateFile;
using vdm::platform::ReplacePrivateFile;
using vdm::test::Bytes;
using vdm::test::FileText;

// The order of a directory listing is unspecified, so compare the result as it is only where one
// entry is expected.
std::vector<std::string> Names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    return names;
}

class PrivateFileTest : public ::testing::Test {
protected:
    vdm::test::TemporaryFolder folder_;
};

TEST_F(PrivateFileTest, CreatesAndReplacesWholeLeavingNoTemporaryFile) {
    const fs::path file = folder_.Path() / "secret.json";
    ASSERT_TRUE(ReplacePrivateFile(file, Bytes("first, and longer than the second")).has_value());
    EXPECT_EQ(FileText(file), "first, and longer than the second");
    // The new content is shorter, so bytes left over from the old one would show.
    ASSERT_TRUE(ReplacePrivateFile(file, Bytes("second")).has_value());
    EXPECT_EQ(FileText(file), "second");
    ASSERT_TRUE(ReplacePrivateFile(file, Bytes("")).has_value());
    EXPECT_EQ(FileText(file), "");
    EXPECT_EQ(Names(folder_.Path()), std::vector<std::string>{"secret.json"});
}

#ifndef _WIN32
TEST_F(PrivateFileTest, OnlyTheOwnerMayReadItWhateverTheOldFileAllowed) {
    const fs::path file = folder_.Path() / "secret.json";
    { std::ofstream(file) << "old"; }
    // The old file starts with the widest mode, so a replacement that took it over would fail the
    // check for 0600 below.
    fs::permissions(file, fs::perms::all);
    ASSERT_TRUE(ReplacePrivateFile(file, Bytes("new")).has_value());
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}
#endif

TEST_F(PrivateFileTest, FailsInAMissingFolderOrOverAFolder) {
    const auto missing = ReplacePrivateFile(folder_.Path() / "missing" / "secret.json", Bytes("x"));
    ASSERT_FALSE(missing.has_value());
    EXPECT_TRUE(missing.error());
    // Missing parent folders are not created.
    EXPECT_FALSE(fs::exists(folder_.Path() / "missing"));

    fs::create_directory(folder_.Path() / "taken");
    { std::ofstream(folder_.Path() / "taken" / "inside") << "kept"; }
    EXPECT_FALSE(ReplacePrivateFile(folder_.Path() / "taken", Bytes("x")).has_value());
    EXPECT_EQ(FileText(folder_.Path() / "taken" / "inside"), "kept");
    // Neither of the two failed calls may leave a temporary file beside the folder.
    EXPECT_EQ(Names(folder_.Path()), std::vector<std::string>{"taken"});
}

TEST_F(PrivateFileTest, ReadsUpToItsLimit) {
    const fs::path file = folder_.Path() / "secret.json";
    ASSERT_TRUE(ReplacePrivateFile(file, Bytes("12345")).has_value());
    struct Case {
        std::size_t maxBytes;
        bool read;
    };
    // The limit is inclusive: 5 bytes pass with a limit of 5, while a limit of 4 gives an error
    // and not the first 4 bytes.
    for (const Case& c : {Case{5, true}, Case{100, true}, Case{4, false}, Case{0, false}}) {
        const auto content = ReadPrivateFile(file, c.maxBytes);
        ASSERT_EQ(content.has_value(), c.read) << c.maxBytes;
        if (c.read) {
            EXPECT_EQ(std::string(content->begin(), content->end()), "12345");
        } else {
            EXPECT_EQ(content.error(), std::errc::file_too_large);
        }
    }
    EXPECT_FALSE(ReadPrivateFile(folder_.Path() / "missing.json", 100).has_value());
}

}  // namespace
