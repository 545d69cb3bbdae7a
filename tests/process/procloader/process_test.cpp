// Loading a process: the reference engine and its variants, each copied beside a stand-in
// executable under the catalogue's file name, bound by the manager's own groups.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "process/procloader/process.h"
#include "tests/process/library_files.h"
#include "tests/support/temporary_folder.h"

namespace vdm::procloader {
namespace {

namespace fs = std::filesystem;

constexpr const char* kFunctionNames[] = {
#define VDM_TEST_FUNCTION_NAME(group, set, name) #name,
    VDM_PROCESS_FUNCTIONS(VDM_TEST_FUNCTION_NAME)
#undef VDM_TEST_FUNCTION_NAME
};

// The functions left unbound, in binding order.
std::string Unbound(const Process& process) {
    std::string list;
    for (std::size_t i = 0; i < kProcessFunctionCount; ++i) {
        if (process.IsBound(static_cast<ProcessFunction>(i))) continue;
        if (!list.empty()) list += ",";
        list += kFunctionNames[i];
    }
    return list;
}

// The reference engine exports none of the converter functions.
const std::string kConverter = "GetAudioConverter,FreeAudioConverter,AudioConverter_From,AudioConverter_To";

// `source` copied into a fresh folder as `entry`'s file, loaded the way an elevated manager does
// (only from that folder).
struct LoadedCopy {
    test::TemporaryFolder folder{"vdm-manager"};
    std::expected<Process, dynlib::Error> process;

    LoadedCopy(const fs::path& source, const Config& entry)
        : process((test::CopyLibrary(source, folder.Path(), LibraryFile(entry.Library)),
                   Load(entry, dynlib::SearchFolders{folder.Path(), std::nullopt, true}))) {}
};

TEST(ProcessLoad, RequiredFunctionsDecideOptionalSetsEndAtTheirFirstGap) {
    const Config& quorvane = ProcessCatalogue().at("Quorvane.CL");
    struct Case {
        const char* name;
        fs::path library;
        std::optional<std::string> unbound;  // none: refused
        std::string missing = {};            // the function a refusal names
    };
    const std::vector<Case> cases{
        {"reference engine: only the converter set is missing", test::ReferenceEngineFile(), kConverter},
        {"without process information: the prefix is the catalogue's", test::EngineVariantFile("no-process-info"),
         kConverter},
        {"no G4: four optional sets of three groups", test::EngineVariantFile("no-g4"),
         "GetPossibleChunkSizeInFrames,SetPresetManager,SetMetadata,GetMetadataInfos,FreeMetadataInfos,"
         "PresetManager_InformChange,InitProcess3,GetProcessChunkFrames," + kConverter},
        {"web server set ends at its first gap, Webserver_tcp2 after it stays unbound",
         test::EngineVariantFile("g2-stops-after-tcp2"),
         "Webserver,Webserver_Stop,Webserver_Status,Webserver_tcp2," + kConverter},
        {"TerminateProcess is a set of its own: InitProcess3 after it binds",
         test::EngineVariantFile("no-terminate-process"), "TerminateProcess," + kConverter},
        {"a required function the manager never calls", test::EngineVariantFile("no-mono-to-stereo-planar"),
         std::nullopt, "quorvane_MonoToStereo_Planar"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoadedCopy copy(c.library, quorvane);
        if (!c.unbound) {
            ASSERT_FALSE(copy.process);
            const dynlib::Error& error = copy.process.error();
            EXPECT_TRUE(error.Is(dynlib::ErrorKind::kMissingFunction));
            EXPECT_EQ(error.Text().rfind("missing function in dynamic library: symbol not found: ", 0), 0u)
                << error.Text();
            EXPECT_NE(error.Text().find(c.missing), std::string::npos) << error.Text();
            continue;
        }
        ASSERT_TRUE(copy.process) << copy.process.error().Text();
        const Process& process = *copy.process;
        EXPECT_EQ(Unbound(process), *c.unbound);
        EXPECT_EQ(process.GetName(), "Quorvane.CL");
        EXPECT_EQ(process.GetPrefix(), "quorvane_");
        EXPECT_EQ(process.GetVersion(), "1.0.0");
        EXPECT_EQ(process.GetPath(), test::Utf8(copy.folder.Path() / LibraryFile(quorvane.Library)));
        // The first gap is kept as the reason the process is incomplete.
        ASSERT_TRUE(process.IsIncomplete());
        ASSERT_TRUE(process.FirstMissing());
        const std::string firstGap = "quorvane_" + c.unbound->substr(0, c.unbound->find(','));
        EXPECT_NE(process.FirstMissing()->Text().find(firstGap), std::string::npos) << process.FirstMissing()->Text();
    }
}

// The engine copied under another process's name exports none of that process's names.
TEST(ProcessLoad, ALibraryUnderAnotherProcessNameLacksItsPrefixedFunctions) {
    LoadedCopy copy(test::ReferenceEngineFile(), ProcessCatalogue().at("Vantel.CL"));
    ASSERT_FALSE(copy.process);
    EXPECT_TRUE(copy.process.error().Is(dynlib::ErrorKind::kMissingFunction));
    EXPECT_NE(copy.process.error().Text().find("vantel_GetVersion"), std::string::npos) << copy.process.error().Text();
}

}  // namespace
}  // namespace vdm::procloader
