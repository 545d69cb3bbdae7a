// One library file: loading it, finding its exports, and forgetting it without unloading it.
#include <gtest/gtest.h>

#include <string>

#include "process/dynlib/library.h"
#include "service/contracts/engine_api.h"
#include "tests/process/library_files.h"
#include "tests/support/temporary_folder.h"

namespace vdm::dynlib {
namespace {

using test::Utf8;

// Counts matches that do not overlap, as the search goes on behind each one: "aa" occurs twice in
// "aaaa". The part must not be empty, or the position would never advance and the loop would not
// end.
std::size_t Occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

TEST(Library, LoadsAFileAndFindsItsExportsByExactName) {
    Library library;
    const std::string path = Utf8(test::ReferenceEngineFile());
    ASSERT_TRUE(library.Load(path)) << path;
    EXPECT_TRUE(library.IsOk());
    EXPECT_EQ(library.GetPath(), path);

    auto version = library.GetSymbol("quorvane_GetVersion");
    ASSERT_TRUE(version) << version.error().Text();
    // GetSymbol() hands out a bare address, so the caller has to cast it to the function's exact
    // type before the call.
    EXPECT_STREQ(reinterpret_cast<TolvixFn_GetVersion>(*version)(), "1.0.0");

    // An unknown name, one in the wrong case and one without its prefix: the lookup neither folds
    // case nor completes a name.
    for (const std::string name : {"quorvane_NoSuchFunction", "Quorvane_GetVersion", "GetVersion"}) {
        SCOPED_TRACE(name);
        auto missing = library.GetSymbol(name);
        ASSERT_FALSE(missing);
        EXPECT_TRUE(missing.error().Is(ErrorKind::kSymbolNotFound));
        // Searching backwards from position 0 can match only at the start, so this tests for a
        // prefix.
        EXPECT_EQ(missing.error().Text().rfind("symbol not found: ", 0), 0u) << missing.error().Text();
        // The system's text may name the symbol by itself; the error must not add it a second
        // time.
        EXPECT_EQ(Occurrences(missing.error().Text(), name), 1u) << missing.error().Text();
    }
}

TEST(Library, CloseForgetsTheModuleButKeepsTheLibraryLoaded) {
    Library library;
    ASSERT_TRUE(library.Load(Utf8(test::ReferenceEngineFile())));
    auto version = library.GetSymbol("quorvane_GetVersion");
    ASSERT_TRUE(version);
    // After this the object refuses lookups although the code is still mapped, yet it keeps the
    // path it was loaded from.
    library.Close();
    EXPECT_FALSE(library.IsOk());
    EXPECT_EQ(library.GetPath(), Utf8(test::ReferenceEngineFile()));
    EXPECT_FALSE(library.GetSymbol("quorvane_GetVersion"));
    // Texts and functions handed out before stay valid: the library was not unloaded.
    EXPECT_STREQ(reinterpret_cast<TolvixFn_GetVersion>(*version)(), "1.0.0");
}

TEST(Library, AFileThatIsNoLibraryOrNoFileFailsWithItsPath) {
    test::TemporaryFolder folder;
    const std::string notLibrary = Utf8(test::WriteNonLibrary(folder.Path(), test::WithLibrarySuffix("tolvix.x")));
    const std::string absent = Utf8(folder.Path() / test::WithLibrarySuffix("tolvix.absent"));
    for (const std::string& path : {notLibrary, absent}) {
        SCOPED_TRACE(path);
        // A new object for each path, so that nothing left from the first failure can affect the
        // second.
        Library library;
        auto loaded = library.Load(path);
        ASSERT_FALSE(loaded);
        EXPECT_TRUE(loaded.error().Is(ErrorKind::kLoadFailed));
        EXPECT_EQ(loaded.error().Text().rfind("can not load dynamic library: ", 0), 0u) << loaded.error().Text();
        EXPECT_EQ(Occurrences(loaded.error().Text(), path), 1u) << loaded.error().Text();
        EXPECT_FALSE(library.IsOk());
        // The path is kept even when loading fails, so GetPath() alone does not show that a
        // library is loaded; IsOk() does.
        EXPECT_EQ(library.GetPath(), path);
    }
}

}  // namespace
}  // namespace vdm::dynlib
