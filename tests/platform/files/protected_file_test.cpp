/*
 * Checks files that are created once, with access limited to administrators or the owner, and that
 * are refused on reading when others could have got at them. The tests create files with
 * CreateProtectedFile, read them with ReadProtectedFile under a size limit and compare either the
 * content or the reported error. What counts as protected differs by platform: an access list on
 * Windows, and mode bits and file type elsewhere. The last test checks where the installation
 * keeps such files.
 */
#include "platform/files/protected_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/support/isolated_key_setting.h"
#include "tests/support/running_under_wine.h"
#include "tests/support/temporary_folder.h"
#include "tests/support/temporary_system_root.h"

#ifdef _WIN32
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#else
#include <sys/stat.h>
#endif

namespace {

namespace fs = std::filesystem;
using vdm::platform::CreateProtectedFile;
using vdm::platform::ProtectedFileError;
using vdm::platform::ReadProtectedFile;
using vdm::test::Bytes;
using vdm::test::RunningUnderWine;

// Copies the text's bytes into a vector of its own, which can be compared directly with what
// ReadProtectedFile returns.
std::vector<std::uint8_t> Content(std::string_view text) {
    const auto bytes = Bytes(text);
    return {bytes.begin(), bytes.end()};
}

#ifdef _WIN32
// The file's DACL in SDDL form.
std::wstring DaclOf(const fs::path& file) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // On success Windows allocates the descriptor, which LocalFree must release. A failure comes
    // back as a text that matches no expected list, so the caller's comparison fails and shows the
    // reason.
    if (GetNamedSecurityInfoW(file.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr,
                              nullptr, &descriptor) != ERROR_SUCCESS)
        return L"(unreadable)";
    wchar_t* text = nullptr;
    std::wstring dacl = L"(unconvertible)";
    if (ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                             &text, nullptr)) {
        // The converted text is a second allocation, so it is copied before it is freed.
        dacl = text;
        LocalFree(text);
    }
    LocalFree(descriptor);
    return dacl;
}
#endif

class ProtectedFileTest : public ::testing::Test {
protected:
    // The fixture is built anew for each test, so a test that lists the folder sees only its own
    // entries.
    vdm::test::TemporaryFolder folder_;
};

TEST_F(ProtectedFileTest, CreatesMissingFoldersAndAFileOnlyAdministratorsCanRead) {
    // None of the three folders exists yet, so creating the file has to make them all.
    const fs::path file = folder_.Path() / "var" / "lib" / "vdm" / "secret";
    ASSERT_TRUE(CreateProtectedFile(file, Content("payload")).has_value());

    const auto read = ReadProtectedFile(file, 100);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(*read, Content("payload"));
#ifdef _WIN32
    if (!RunningUnderWine()) {
        // P shuts out entries inherited from the parent folder. The two that remain allow (A) full
        // access (FA) to the local system (SY) and to the built-in administrators (BA), and nobody
        // else is listed.
        EXPECT_EQ(DaclOf(file), L"D:P(A;;FA;;;SY)(A;;FA;;;BA)");
    }
#else
    // Mode 0600, while the folders made on the way get 0755.
    EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    // Other users' processes must reach the folder to find out that they may not read the file.
    for (const fs::path& created : {folder_.Path() / "var", folder_.Path() / "var" / "lib", file.parent_path()})
        EXPECT_EQ(fs::status(created).permissions(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                                         fs::perms::others_read | fs::perms::others_exec)
            << created;
#endif
}

TEST_F(ProtectedFileTest, NeverReplacesAnExistingFileAndLeavesNoTemporaryFileBehind) {
    const fs::path file = folder_.Path() / "secret";
    ASSERT_TRUE(CreateProtectedFile(file, Content("first")).has_value());

    const auto second = CreateProtectedFile(file, Content("second"));
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error().error, ProtectedFileError::alreadyExists);
    // The refused call must leave the first content untouched.
    EXPECT_EQ(*ReadProtectedFile(file, 100), Content("first"));
    std::vector<fs::path> entries;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder_.Path())) entries.push_back(entry.path());
    // The file is the only entry, so neither the successful call nor the refused one left a
    // temporary file.
    EXPECT_EQ(entries, std::vector<fs::path>{file});
}

TEST_F(ProtectedFileTest, ReportsWhyAFileCannotBeRead) {
    const fs::path protectedFile = folder_.Path() / "protected";
    ASSERT_TRUE(CreateProtectedFile(protectedFile, Content("0123456789")).has_value());
    const fs::path subfolder = folder_.Path() / "folder";
    fs::create_directory(subfolder);

    struct Case {
        std::string name;
        fs::path file;
        std::size_t maxBytes;
        ProtectedFileError expected;
    };
    // The file holds 10 bytes, so a limit of 9 is the largest that must fail. A folder in place of
    // a file is refused on both platforms, but with a different error.
    std::vector<Case> cases = {
        {"missing file", folder_.Path() / "none", 100, ProtectedFileError::missing},
        {"missing folder", folder_.Path() / "none" / "file", 100, ProtectedFileError::missing},
        {"larger than accepted", protectedFile, 9, ProtectedFileError::tooLarge},
#ifdef _WIN32
        {"a folder", subfolder, 100, ProtectedFileError::accessDenied},
#else
        {"a folder", subfolder, 100, ProtectedFileError::notProtected},
#endif
    };
#ifndef _WIN32
    // Files that others could read or write, or a link someone else could point elsewhere.
    const struct {
        std::string name;
        fs::perms perms;
    } looseModes[] = {
        {"readable by all", fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read},
        {"writable by the group", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_write},
    };
    // The case's name also serves as the file's name, which keeps the files apart in the one
    // folder.
    for (const auto& mode : looseModes) {
        const fs::path file = folder_.Path() / mode.name;
        std::ofstream(file, std::ios::binary) << "secret";
        // The mode is set after the file is created, because the process's umask would otherwise
        // decide which bits it gets.
        fs::permissions(file, mode.perms);
        cases.push_back({mode.name, file, 100, ProtectedFileError::notProtected});
    }
    const fs::path link = folder_.Path() / "link";
    // The target is a properly protected file, so only the link itself can be the reason for the
    // refusal.
    fs::create_symlink(protectedFile, link);
    cases.push_back({"a symbolic link", link, 100, ProtectedFileError::notProtected});
    // Private, but no file: opening it must not wait for a writer that never comes.
    const fs::path fifo = folder_.Path() / "fifo";
    // With mode 0600 the permissions pass, which leaves the file type as the only reason to refuse
    // it.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    cases.push_back({"a FIFO", fifo, 100, ProtectedFileError::notProtected});
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto read = ReadProtectedFile(c.file, c.maxBytes);
        ASSERT_FALSE(read.has_value());
        EXPECT_EQ(read.error().error, c.expected);
    }
    EXPECT_EQ(ReadProtectedFile(protectedFile, 10)->size(), 10u) << "exactly the accepted size is fine";
}

TEST(ProtectedFolder, IsTheInstallationsFolder) {
#ifdef _WIN32
    const fs::path folder = vdm::platform::ProtectedFolder();
    EXPECT_TRUE(folder.is_absolute());
    EXPECT_EQ(folder.filename(), "TOLVIX");
#else
    // ProtectedFolder follows the system root in force, so the temporary root has to be set up
    // before the call.
    const vdm::test::TemporarySystemRoot root;
    EXPECT_EQ(vdm::platform::ProtectedFolder(), root.Path() / "var" / "lib" / "vdm");
#endif
}

}  // namespace
