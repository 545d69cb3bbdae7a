// The catalogue's file names: the Library text's folder kept, this target's suffix added.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "process/procloader/catalogue.h"
#include "tests/process/library_files.h"

namespace vdm::procloader {
namespace {

// Both functions start from the catalogue's Library text, but only LibraryFile keeps its folder:
// with the suffix ".so", "plugins/tolvix.pellin" gives the name "tolvix.pellin.so" and the file
// "plugins/tolvix.pellin.so".
TEST(Catalogue, LibraryFileKeepsTheFolderAndAddsTheSuffix) {
    namespace fs = std::filesystem;
    struct Case {
        std::string library;
        std::string name;
        std::string file;
    };
    // The suffix is appended, never swapped for what follows the last dot: "tolvix.orun.cloud"
    // must not become "tolvix.orun.so".
    const std::vector<Case> cases{
        {"tolvix.quorvane.cl", test::WithLibrarySuffix("tolvix.quorvane.cl"),
         test::WithLibrarySuffix("tolvix.quorvane.cl")},
        {"tolvix.orun.cloud", test::WithLibrarySuffix("tolvix.orun.cloud"), test::WithLibrarySuffix("tolvix.orun.cloud")},
        {"plugins/tolvix.pellin", test::WithLibrarySuffix("tolvix.pellin"),
         test::Utf8(fs::path("plugins") / test::WithLibrarySuffix("tolvix.pellin"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.library);
        EXPECT_EQ(GetLibraryName(c.library), c.name);
        EXPECT_EQ(LibraryFile(c.library), c.file);
    }
}

TEST(Catalogue, EveryEntryIsKeyedByItsName) {
    // The listing tests count one failure line per entry that does not load, 4 and 3, so a new
    // entry changes those numbers too.
    EXPECT_EQ(ProcessCatalogue().size(), 5u);
    EXPECT_EQ(PluginCatalogue().size(), 4u);
    for (const auto& [key, entry] : ProcessCatalogue()) EXPECT_EQ(key, entry.Name);
    for (const auto& [key, entry] : PluginCatalogue()) EXPECT_EQ(key, entry.Name);
    // The prefix carries its own underscore, as in quorvane_InitProcess2.
    EXPECT_EQ(ProcessCatalogue().at("Quorvane.CL").Prefix, "quorvane_");
}

}  // namespace
}  // namespace vdm::procloader
