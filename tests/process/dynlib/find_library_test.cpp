// Finding a library file among its candidates: the executable's folder, the working folder, the
// bare name; what an elevated manager leaves out; which failures are reported, and how often.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "process/dynlib/find_library.h"
#include "tests/process/library_files.h"
#include "tests/support/temporary_folder.h"

namespace vdm::dynlib {
namespace {

namespace fs = std::filesystem;
using test::Utf8;

TEST(CandidatePaths, ExecutableFolderThenWorkingFolderThenBareNameAndOnlyTheFirstWhenElevated) {
    const fs::path file = test::WithLibrarySuffix("tolvix.quorvane.cl");
    const fs::path exe = fs::path("exe-folder");
    const fs::path work = fs::path("work-folder");
    struct Case {
        const char* name;
        SearchFolders folders;
        std::vector<fs::path> candidates;
    };
    const std::vector<Case> cases{
        {"all three", {exe, work, false}, {exe / file, work / file, file}},
        {"working folder unreadable", {exe, std::nullopt, false}, {exe / file, file}},
        {"elevated: the executable's folder only", {exe, work, true}, {exe / file}},
        {"elevated without a known executable: nowhere", {fs::path(), work, true}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CandidatePaths(file, c.folders), c.candidates);
    }
}

// Two throw-away folders stand for the executable's and the working folder; each holds the
// library, a file of its name that is no library, or nothing. The file name is one no library of
// this process carries: on Linux the bare-name candidate would find a loaded library by its
// internal name.
enum class Content { nothing, library, notLibrary };

class LibrarySearch : public ::testing::Test {
protected:
    const std::string file_ = test::WithLibrarySuffix("tolvix.search.cl");
    test::TemporaryFolder exe_{"vdm-exe"};
    test::TemporaryFolder work_{"vdm-work"};

    void Put(const fs::path& folder, Content content) const {
        if (content == Content::library) test::CopyLibrary(test::ReferenceEngineFile(), folder, file_);
        if (content == Content::notLibrary) test::WriteNonLibrary(folder, file_);
    }
};

std::size_t GatheredErrors(const Error& error) {
    std::size_t count = 1;
    for (std::size_t at = error.Text().find("; "); at != std::string::npos; at = error.Text().find("; ", at + 2)) {
        ++count;
    }
    return count;
}

TEST_F(LibrarySearch, TakesTheFirstCandidateThatLoadsAndReportsTheOthersOnce) {
    enum class From { executableFolder, workingFolder, none };
    struct Case {
        const char* name;
        Content inExecutableFolder;
        Content inWorkingFolder;
        bool elevated;
        From loadedFrom;
        std::optional<ErrorKind> error;
        std::size_t gatheredErrors = 0;
    };
    const std::vector<Case> cases{
        {"beside the executable wins", Content::library, Content::library, false, From::executableFolder, {}},
        {"then the working folder", Content::nothing, Content::library, false, From::workingFolder, {}},
        {"past a file that does not load", Content::notLibrary, Content::library, false, From::workingFolder, {}},
        {"elevated: never the working folder", Content::nothing, Content::library, true, From::none,
         ErrorKind::kLibraryNotFound},
        {"elevated: beside the executable still loads", Content::library, Content::library, true,
         From::executableFolder, {}},
        {"nowhere", Content::nothing, Content::nothing, false, From::none, ErrorKind::kLibraryNotFound},
        {"two files fail: both reported", Content::notLibrary, Content::notLibrary, false, From::none,
         ErrorKind::kLibraryCannotBeLoaded, 2},
        {"one file fails", Content::nothing, Content::notLibrary, false, From::none,
         ErrorKind::kLibraryCannotBeLoaded, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TemporaryFolder exe("vdm-exe");
        test::TemporaryFolder work("vdm-work");
        Put(exe.Path(), c.inExecutableFolder);
        Put(work.Path(), c.inWorkingFolder);
        auto loaded = FindAndLoadLibrary(file_, SearchFolders{exe.Path(), work.Path(), c.elevated});
        if (c.loadedFrom == From::none) {
            ASSERT_FALSE(loaded);
            ASSERT_TRUE(c.error);
            EXPECT_TRUE(loaded.error().Is(*c.error)) << loaded.error().Text();
            if (*c.error == ErrorKind::kLibraryNotFound) {
                EXPECT_EQ(loaded.error().Text(), "dynamic library not found: " + file_);
            } else {
                EXPECT_EQ(loaded.error().Text().rfind("dynamic library can not be loaded: ", 0), 0u);
                // The gathered texts are the load errors without their own base text.
                EXPECT_EQ(loaded.error().Text().find("can not load dynamic library"), std::string::npos);
                EXPECT_EQ(GatheredErrors(loaded.error()), c.gatheredErrors) << loaded.error().Text();
            }
            continue;
        }
        ASSERT_TRUE(loaded) << loaded.error().Text();
        EXPECT_TRUE(loaded->IsOk());
        const fs::path folder = c.loadedFrom == From::executableFolder ? exe.Path() : work.Path();
        EXPECT_EQ(loaded->GetPath(), Utf8(folder / file_));
    }
}

// The working folder is the executable's folder: the one failing file is reported once.
TEST_F(LibrarySearch, TheSameFileReachedTwiceIsReportedOnce) {
    Put(exe_.Path(), Content::notLibrary);
    auto loaded = FindAndLoadLibrary(file_, SearchFolders{exe_.Path(), exe_.Path(), false});
    ASSERT_FALSE(loaded);
    EXPECT_TRUE(loaded.error().Is(ErrorKind::kLibraryCannotBeLoaded));
    EXPECT_EQ(GatheredErrors(loaded.error()), 1u) << loaded.error().Text();
}

#ifndef _WIN32
// A link in the working folder to the failing file beside the executable is that same file.
TEST_F(LibrarySearch, ALinkToAFileAlreadyTriedIsReportedOnce) {
    Put(exe_.Path(), Content::notLibrary);
    fs::create_symlink(exe_.Path() / file_, work_.Path() / file_);
    auto loaded = FindAndLoadLibrary(file_, SearchFolders{exe_.Path(), work_.Path(), false});
    ASSERT_FALSE(loaded);
    EXPECT_EQ(GatheredErrors(loaded.error()), 1u) << loaded.error().Text();
}
#endif

}  // namespace
}  // namespace vdm::dynlib
