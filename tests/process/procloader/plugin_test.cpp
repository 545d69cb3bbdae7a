// Loading a plugin: the reference plugin and its variants under the catalogue's file name.
#include <gtest/gtest.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "process/procloader/plugin.h"
#include "tests/process/library_files.h"
#include "tests/support/temporary_folder.h"

namespace vdm::procloader {
namespace {

namespace fs = std::filesystem;

// A plugin loaded from a fresh folder that holds only its copied library. `folder` must stay
// declared before `plugin`: the initialiser of `plugin` uses its path, and members are destroyed
// in reverse order, so the plugin goes before its folder.
struct LoadedPlugin {
    test::TemporaryFolder folder{"vdm-manager"};
    std::expected<Plugin, dynlib::Error> plugin;

    // The comma operator makes the copy first and then yields LoadPlugin's result; the file must
    // exist before the search starts.
    explicit LoadedPlugin(const fs::path& source, const PluginConfig& entry = PluginCatalogue().at("Tessel"))
        : plugin((test::CopyLibrary(source, folder.Path(), LibraryFile(entry.Library)),
                  LoadPlugin(entry, dynlib::SearchFolders{folder.Path(), std::nullopt, true}))) {}
};

// A failed ASSERT leaves only this helper, so the calling test still checks its remaining getters.
// The text is compared whole: a getter's error names no symbol, unlike a refused load's.
void ExpectMissing(const std::expected<std::uint32_t, dynlib::Error>& value) {
    ASSERT_FALSE(value);
    EXPECT_EQ(value.error().Text(), "missing function in dynamic library");
}

TEST(PluginLoad, TheReferencePluginGivesItsNameVersionAndValues) {
    LoadedPlugin loaded(test::ReferencePluginFile());
    ASSERT_TRUE(loaded.plugin) << loaded.plugin.error().Text();
    const Plugin& plugin = *loaded.plugin;
    EXPECT_EQ(plugin.GetCatalogueName(), "Tessel");
    EXPECT_EQ(plugin.GetName(), "Tessel");
    EXPECT_EQ(plugin.GetVersion(), "1.0.0");
    EXPECT_FALSE(plugin.IsIncomplete());
    // Each getter returns an expected, which equals a number only when it holds one, so a missing
    // function can't pass as 0 here.
    EXPECT_EQ(plugin.GetFlags(), 0u);
    EXPECT_EQ(plugin.GetChannelCount(), 1u);
    EXPECT_EQ(plugin.GetAudioInputCount(), 1u);
    EXPECT_EQ(plugin.GetAudioOutputCount(), 1u);
    EXPECT_EQ(plugin.GetSampleRate(), 48000u);
    EXPECT_EQ(plugin.GetInsertPosition(), 0u);
}

// GetFlags opens the optional set: without it none of the set is bound, exported or not, and
// each getter reports the missing function instead of calling through null.
TEST(PluginLoad, WithoutTheFirstOptionalFunctionTheWholeSetReportsMissing) {
    LoadedPlugin loaded(test::PluginVariantFile("no-flags"));
    ASSERT_TRUE(loaded.plugin) << loaded.plugin.error().Text();
    const Plugin& plugin = *loaded.plugin;
    // The name is a required function, bound whether or not the optional set is.
    EXPECT_EQ(plugin.GetName(), "Tessel");
    EXPECT_TRUE(plugin.IsIncomplete());
    ASSERT_TRUE(plugin.FirstMissing());
    // Only the function that ended the set is kept as the reason, not the five after it.
    EXPECT_NE(plugin.FirstMissing()->Text().find("TOLVIX_Plugin_GetFlags"), std::string::npos);
    ExpectMissing(plugin.GetFlags());
    ExpectMissing(plugin.GetChannelCount());
    ExpectMissing(plugin.GetAudioInputCount());
    ExpectMissing(plugin.GetAudioOutputCount());
    ExpectMissing(plugin.GetSampleRate());
    ExpectMissing(plugin.GetInsertPosition());
}

TEST(PluginLoad, WithoutARequiredFunctionThePluginIsRefused) {
    LoadedPlugin loaded(test::PluginVariantFile("no-name"));
    ASSERT_FALSE(loaded.plugin);
    const dynlib::Error& error = loaded.plugin.error();
    EXPECT_TRUE(error.Is(dynlib::ErrorKind::kMissingFunction));
    // rfind from position 0 matches only at the start, so this checks how the text begins.
    EXPECT_EQ(error.Text().rfind("missing function in dynamic library: symbol not found: ", 0), 0u) << error.Text();
    EXPECT_NE(error.Text().find("TOLVIX_Plugin_GetName"), std::string::npos) << error.Text();
}

}  // namespace
}  // namespace vdm::procloader
