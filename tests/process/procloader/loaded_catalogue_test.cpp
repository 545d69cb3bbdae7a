// The catalogue's first listing in folders standing for a manager's folder: only the reference
// components, copies under other catalogue names, nothing at all; what it logs and hands each
// process.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/dynamic_library.h"
#include "process/procloader/loaded_catalogue.h"
#include "service/contracts/engine_api.h"
#include "tests/process/library_files.h"
#include "tests/process/procloader/log_recorder.h"
#include "tests/support/temporary_folder.h"

namespace vdm::procloader {
namespace {

namespace fs = std::filesystem;
using test::LogLine;

class CatalogueListing : public ::testing::Test {
protected:
    // An elevated manager in `folder`: only that folder is searched, so nothing else on the
    // machine or in this process's folders takes part.
    CatalogueSettings Settings(const fs::path& folder, std::int32_t severity = 4) {
        return CatalogueSettings{dynlib::SearchFolders{folder, std::nullopt, true}, log_.Function(), severity};
    }
    // The recorder is registered as every process's logger: drop it before it goes.
    void TearDown() override { SetProcessLogger({}); }

    test::LogRecorder log_;
};

std::vector<std::string> Names(const std::vector<const Process*>& processes) {
    std::vector<std::string> names;
    for (const Process* process : processes) names.push_back(process->GetName());
    return names;
}

TEST_F(CatalogueListing, OnlyTheReferenceComponentsGiveOneProcessAndOnePlugin) {
    LoadedCatalogue catalogue(Settings(test::CatalogueFolder("reference")));
    const std::vector<const Process*> processes = catalogue.GetProcessList();
    ASSERT_EQ(processes.size(), 1u);
    EXPECT_EQ(processes[0]->GetName(), "Quorvane.CL");
    EXPECT_EQ(processes[0]->GetVersion(), "1.0.0");
    const std::vector<const Plugin*> plugins = catalogue.GetPluginList();
    ASSERT_EQ(plugins.size(), 1u);
    EXPECT_EQ(plugins[0]->GetCatalogueName(), "Tessel");
    EXPECT_EQ(plugins[0]->GetName(), "Tessel");
    EXPECT_EQ(plugins[0]->GetVersion(), "1.0.0");

    // One line per other entry, at VERB for processes and VERB5 for plugins.
    EXPECT_EQ(log_.LinesStartingWith("Loaded process "), (std::vector<LogLine>{{5, "Loaded process Quorvane.CL"}}));
    EXPECT_EQ(log_.LinesStartingWith("Loaded plugin "), (std::vector<LogLine>{{7, "Loaded plugin Tessel"}}));
    const auto processFailures = log_.LinesStartingWith("Can not load process ");
    EXPECT_EQ(processFailures.size(), 4u);
    for (const LogLine& line : processFailures) EXPECT_EQ(line.severity, 5) << line.text;
    const auto pluginFailures = log_.LinesStartingWith("Can not load plugin ");
    EXPECT_EQ(pluginFailures.size(), 3u);
    for (const LogLine& line : pluginFailures) EXPECT_EQ(line.severity, 9) << line.text;
    EXPECT_EQ(log_.LinesStartingWith("Can not load process Orun.CL: "),
              (std::vector<LogLine>{{5, "Can not load process Orun.CL: dynamic library not found: " +
                                            test::WithLibrarySuffix("tolvix.orun.cloud")}}));
}

// The engine under two other processes' names lacks their prefixed functions; the plugin under
// two other plugins' names is listed under those names (plugins share one prefix).
TEST_F(CatalogueListing, RenamedCopiesOfTheEngineAreRefusedAndOfThePluginListed) {
    LoadedCatalogue catalogue(Settings(test::CatalogueFolder("renamed")));
    EXPECT_TRUE(catalogue.GetProcessList().empty());
    for (const char* name : {"Vantel.CL", "Kelmar.CL"}) {
        const auto lines = log_.LinesStartingWith(std::string("Can not load process ") + name + ": ");
        ASSERT_EQ(lines.size(), 1u) << name;
        EXPECT_NE(lines[0].text.find("missing function in dynamic library: symbol not found: "), std::string::npos)
            << lines[0].text;
    }
    std::vector<std::string> plugins;
    for (const Plugin* plugin : catalogue.GetPluginList()) {
        plugins.push_back(plugin->GetCatalogueName() + "=" + plugin->GetName());
    }
    EXPECT_EQ(plugins, (std::vector<std::string>{"Ambrel=Tessel", "Pellin.CL=Tessel"}));
}

// A listing that found nothing is tried again at the next call; one that found something is not.
TEST_F(CatalogueListing, LoadsAgainOnlyWhileNothingIsLoaded) {
    test::TemporaryFolder folder("vdm-manager");
    LoadedCatalogue catalogue(Settings(folder.Path()));
    auto processes = catalogue.LoadProcesses();
    ASSERT_FALSE(processes);
    EXPECT_EQ(processes.error().Text(), "no known process can be loaded");
    auto plugins = catalogue.LoadPlugins();
    ASSERT_FALSE(plugins);
    EXPECT_EQ(plugins.error().Text(), "no known plugin can be loaded");
    EXPECT_TRUE(catalogue.GetProcessList().empty());
    EXPECT_TRUE(catalogue.GetPluginList().empty());

    test::CopyLibrary(test::ReferenceEngineFile(), folder.Path(), test::WithLibrarySuffix("tolvix.quorvane.cl"));
    test::CopyLibrary(test::ReferencePluginFile(), folder.Path(), test::WithLibrarySuffix("tolvix.tessel"));
    EXPECT_EQ(Names(catalogue.GetProcessList()), std::vector<std::string>{"Quorvane.CL"});
    EXPECT_EQ(catalogue.GetPluginList().size(), 1u);

    const std::size_t lines = log_.Lines().size();
    EXPECT_EQ(Names(catalogue.GetProcessList()), std::vector<std::string>{"Quorvane.CL"});
    EXPECT_EQ(catalogue.GetPluginList().size(), 1u);
    EXPECT_EQ(log_.Lines().size(), lines) << "a filled list was loaded again";
}

// Each loaded process gets the manager's severity and logs into the manager's log: the engine
// variant that refuses every instance says so at ERROR (2), which severity 4 admits and 1 not.
TEST_F(CatalogueListing, HandsEachProcessTheManagersSeverityAndLog) {
    const std::string refusal = "instance not created: this engine makes none";
    for (const std::int32_t severity : {4, 1}) {
        SCOPED_TRACE(severity);
        test::TemporaryFolder folder("vdm-manager");
        const fs::path file = test::CopyLibrary(test::EngineVariantFile("no-instances"), folder.Path(),
                                                test::WithLibrarySuffix("tolvix.quorvane.cl"));
        test::LogRecorder log;
        LoadedCatalogue catalogue(
            CatalogueSettings{dynlib::SearchFolders{folder.Path(), std::nullopt, true}, log.Function(), severity});
        ASSERT_EQ(catalogue.GetProcessList().size(), 1u);

        // The manager never makes instances; the test does, through the same loaded library.
        auto library = platform::LoadDynamicLibrary(file);
        ASSERT_TRUE(library) << library.error();
        const auto initProcess2 =
            reinterpret_cast<TolvixFn_InitProcess2>(platform::LibrarySymbol(*library, "quorvane_InitProcess2"));
        ASSERT_NE(initProcess2, nullptr);
        EXPECT_EQ(initProcess2(test::Utf8(folder.Path() / "instance").c_str(), nullptr), nullptr);

        const auto lines = log.LinesStartingWith(refusal);
        if (severity >= 2) {
            EXPECT_EQ(lines, (std::vector<LogLine>{{2, refusal}}));
        } else {
            EXPECT_TRUE(lines.empty());
        }
        SetProcessLogger({});
    }
}

}  // namespace
}  // namespace vdm::procloader
