// The engine binding against the reference engine and its variants: which libraries load, where
// the prefix comes from, how the groups bind, and where the library file is searched for.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "service/engine/dyn_loader.h"
#include "tests/service/engine/binding_report.h"
#include "tests/service/engine/engine_files.h"
#include "tests/support/run_process.h"

namespace vdm::test {
namespace {

namespace fs = std::filesystem;
using tolvix::helper::CDynLoader;

// In C++20 u8string gives char8_t text, which does not convert to std::string, so the bytes are
// copied across. They stay UTF-8 whatever the platform's narrow encoding is.
std::string Utf8(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// These texts are compared with BindingReport character for character. The unbound names follow
// the order of TOLVIX_ENGINE_FUNCTIONS, so reordering that list changes the expected strings.
// Nothing follows "unbound=" when every pointer was bound.
const std::string kComplete = "loaded prefix=quorvane_ unbound=";
const std::string kWithoutG4 =
    "loaded prefix=quorvane_ unbound=SetMetadata,GetMetadataInfos,FreeMetadataInfos,SetPresetManager,"
    "PresetManager_InformChange,GetPossibleChunkSizeInFrames,GetProcessChunkFrames,InitProcess3";
// Webserver_tcp and Webserver_tcp2 are not listed, so they must be bound; the three functions
// after them stay null.
const std::string kG2StopsAfterTcp2 = "loaded prefix=quorvane_ unbound=Webserver,Webserver_Stop,Webserver_Status";
// SetInstanceTracing comes just before the missing function and must stay bound, so it is not
// listed.
const std::string kTracingWithoutProcessActivity = "loaded prefix=quorvane_ unbound=SetInstanceTracingProcessActivity";
// BindingReport's text for a failed load. The search test also derives the probe's expected exit
// code from it.
const std::string kNotLoaded = "not loaded";

TEST(EngineBinding, EachVariantBindsItsGroupsOrFails) {
    struct Case {
        const char* name;
        fs::path library;
        std::string report;
        // Calls through the bound pointers: a pointer bound to the wrong export shows here. 0: the
        // library's exports are not meant to be called.
        unsigned sampleRate = 48000;
        // Rows that leave out the last two fields expect 48000 Hz and one channel.
        unsigned channels = 1;
    };
    // The gap row shows that groups end independently: all five functions from Webserver_tcp to
    // Webserver_Status are null, yet SetMetadata and GetMetadataInfos, which come later in the
    // list, are bound. Their own group then ends at FreeMetadataInfos.
    const std::vector<Case> cases{
        {"complete library", EngineLibrary(), kComplete},
        {"prefix from the name table", VariantLibrary("no-process-info"), kComplete},
        {"no G4 loads without it", VariantLibrary("no-g4"), kWithoutG4},
        {"G2 ends at the first missing function", VariantLibrary("g2-stops-after-tcp2"), kG2StopsAfterTcp2},
        {"G8 keeps the function before the gap", VariantLibrary("tracing-without-process-activity"),
         kTracingWithoutProcessActivity},
        {"a required function the service never calls", VariantLibrary("no-mono-to-stereo-planar"), kNotLoaded},
        {"audio shape is not the binding's concern", VariantLibrary("stereo"), kComplete, 48000, 2},
        {"sample rate", VariantLibrary("rate-44100"), kComplete, 44100, 1},
        {"no process information and a name outside the table",
         VariantLibrary("renamed", LibraryFileName("tolvix.other.cl")), kNotLoaded},
        {"a gap ends its optional group, not the next one",
         BinFolder() / "engine-test-libraries" / LibraryFileName("tolvix.gap.cl"),
         "loaded prefix=gap_ unbound=Webserver_tcp,Webserver_tcp2,Webserver,Webserver_Stop,Webserver_Status,"
         "FreeMetadataInfos,SetPresetManager,PresetManager_InformChange,GetPossibleChunkSizeInFrames,"
         "GetProcessChunkFrames,InitProcess3,NewBus,FreeBus,SetInstanceBus,Webserver_SetAppHealth,"
         "Webserver_GetAppHealth,Webserver_FreeString,SetInstanceTracing,SetInstanceTracingProcessActivity",
         0, 0},
        {"no such file", BinFolder() / LibraryFileName("tolvix.absent.cl"), kNotLoaded},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new loader for each row, so a pointer bound by an earlier row cannot hide a null one.
        CDynLoader loader;
        const bool loaded = loader.Load(Utf8(c.library));
        EXPECT_EQ(BindingReport(loader, loaded), c.report);
        EXPECT_EQ(loader.IsLoaded(), loaded);
        // Rows that fail to load keep the default rate of 48000, so the rate alone would not skip
        // them; without a load there is nothing to call.
        if (!loaded || c.sampleRate == 0) continue;  // the gap library's exports are never called
        // The first call returns the bound pointer, the second calls the engine through it.
        const char* version = loader.GetVersion()();
        // Building a std::string from null is undefined, so this check ends the whole test, later
        // rows included, instead of going on.
        ASSERT_NE(version, nullptr);
        EXPECT_NE(std::string(version), "");
        EXPECT_EQ(loader.GetSampleRate()(), c.sampleRate);
        EXPECT_EQ(loader.GetChannelCount()(), c.channels);
        // One input and one output are expected of each variant called here, so the table has no
        // column for them.
        EXPECT_EQ(loader.GetAudioInputCount()(), 1u);
        EXPECT_EQ(loader.GetAudioOutputCount()(), 1u);
    }
}

// Most rows copy the same library under another name, so only the name can change the result. The
// last row copies the complete library under a name that would fail by itself, and still expects
// the quorvane_ prefix.
TEST(EngineBinding, WithoutProcessInformationTheExactFileStemChoosesThePrefix) {
    struct Case {
        const char* name;
        fs::path source;
        std::string fileName;
        std::string report;
    };
    const fs::path bare = VariantLibrary("no-process-info");
    // The names contain dots of their own, so cutting more than the last extension would damage
    // the stem. Applying LibraryFileName twice leaves a stem that differs from the table's entry
    // even after one extension is gone.
    const std::vector<Case> cases{
        {"the service's own name", bare, LibraryFileName("tolvix.quorvane.cl"), kComplete},
        {"a name outside the table", bare, LibraryFileName("tolvix.other.cl"), kNotLoaded},
        {"the stem compared with its case", bare, LibraryFileName("Tolvix.Quorvane.CL"), kNotLoaded},
        {"only the last extension comes off", bare, LibraryFileName(LibraryFileName("tolvix.quorvane.cl")),
         kNotLoaded},
        {"another product's prefix binds nothing", bare, LibraryFileName("tolvix.vantel.cl"), kNotLoaded},
        {"process information wins over any name", EngineLibrary(), LibraryFileName("tolvix.vantel.cl"), kComplete},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryFolder folder;  // a copy of its own: every case is a fresh load
        const fs::path copy = CopyInto(c.source, folder.Path(), c.fileName);
        // Declared after the folder and so destroyed before it: Windows does not delete a library
        // file that is still loaded.
        CDynLoader loader;
        const bool loaded = loader.Load(Utf8(copy));
        EXPECT_EQ(BindingReport(loader, loaded), c.report);
    }
}

// The probe copied into a folder of its own loads the library as the service would; a different
// variant in each searched folder shows which one was taken.
TEST(EngineBinding, SearchesTheGivenPathThenBesideTheExecutableThenTheCurrentFolder) {
    // A bare name is passed without a folder; the other kind is passed as a full path into the
    // "other" folder, even when no library was placed there.
    enum class Name { bare, inOtherFolder };
    struct Case {
        const char* name;
        Name nameKind;
        std::optional<std::string> besideExecutable;  // the variant placed there, if any
        std::optional<std::string> currentFolder;
        std::optional<std::string> otherFolder;
        std::string report;
    };
    // Where several folders hold a library, each holds a different variant, so the unbound names
    // tell which file was loaded. In the first row the G4 names can only come from the copy beside
    // the executable. In the third row the only library lies in a folder the bare name does not
    // mention, so nothing may load.
    const std::vector<Case> cases{
        {"bare name: beside the executable first", Name::bare, "no-g4", "tracing-without-process-activity",
         std::nullopt, kWithoutG4},
        {"bare name: the current folder next", Name::bare, std::nullopt, "tracing-without-process-activity",
         std::nullopt, kTracingWithoutProcessActivity},
        {"bare name found nowhere", Name::bare, std::nullopt, std::nullopt, "no-g4", kNotLoaded},
        {"a folder part is loaded by its path first", Name::inOtherFolder, "no-g4", "tracing-without-process-activity",
         "g2-stops-after-tcp2", kG2StopsAfterTcp2},
        {"missing at its path: its file name beside the executable", Name::inOtherFolder, "no-g4",
         "tracing-without-process-activity", std::nullopt, kWithoutG4},
        {"missing at its path: its file name in the current folder", Name::inOtherFolder, std::nullopt,
         "tracing-without-process-activity", std::nullopt, kTracingWithoutProcessActivity},
    };
    const std::string fileName(service::kEngineLibraryFile);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryFolder scratch;
        const fs::path executableFolder = scratch.Folder("program");
        const fs::path currentFolder = scratch.Folder("current");
        const fs::path otherFolder = scratch.Folder("other");
        // The search depends on the executable's folder and the current folder, both properties of
        // a whole process. A child process started from a copied probe lets each row choose them
        // without touching the test's own.
        const fs::path probe = CopyInto(BuiltProgram("vdm_engine_probe"), executableFolder);
        // Without a variant nothing is copied, and the search has to move on from that folder.
        const auto place = [&](const std::optional<std::string>& variant, const fs::path& folder) {
            if (variant) CopyInto(VariantLibrary(*variant), folder);
        };
        place(c.besideExecutable, executableFolder);
        place(c.currentFolder, currentFolder);
        place(c.otherFolder, otherFolder);

        const std::string argument = c.nameKind == Name::bare ? fileName : Utf8(otherFolder / fileName);
        ProcessOptions options;
        options.workingDirectory = currentFolder;
        const ProcessResult result = RunProcess(probe, {"vdm_engine_probe", argument}, options);
        // The probe prints the report as a single line; normalizing lets a Windows line ending
        // compare equal.
        EXPECT_EQ(NormalizeNewlines(result.out), c.report + "\n");
        EXPECT_EQ(result.exitCode, c.report == kNotLoaded ? 1 : 0) << result.err;
    }
}

}  // namespace
}  // namespace vdm::test
