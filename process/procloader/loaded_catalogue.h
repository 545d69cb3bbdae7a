// The processes and plugins of the catalogue that load on this machine, loaded on first use and
// kept for the life of the manager.
//
// Threads: none of its own and no lock. The manager lists once, at start-up, before its web
// server answers requests; the lists' objects are only read afterwards.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <vector>

#include "process/dynlib/error.h"
#include "process/dynlib/search_folders.h"
#include "process/procloader/log_bridge.h"
#include "process/procloader/plugin.h"
#include "process/procloader/process.h"

namespace vdm::procloader {

struct CatalogueSettings {
    // Where the library files are searched for (SearchFolders::OfThisProcess in the manager).
    dynlib::SearchFolders folders;
    // The manager's log: the loading's own lines, and what the processes log through their
    // callback (every loaded process is given it).
    LogFunction managerLog;
    // The manager's log severity, handed to every loaded process.
    std::int32_t managerSeverity = 4;
};

class LoadedCatalogue {
public:
    explicit LoadedCatalogue(CatalogueSettings settings) : settings_(std::move(settings)) {}

    // Every loaded process or plugin, loading the catalogue first while none is loaded (so a
    // catalogue whose every entry failed is tried again). Empty when none loads.
    std::vector<const Process*> GetProcessList();
    std::vector<const Plugin*> GetPluginList();

    // The loading behind the lists: each entry that loads is kept, each failure logged ("Can not
    // load process %s: %v" at VERB, "Can not load plugin %s: %v" at VERB5). Fails with "no known
    // process can be loaded" or "no known plugin can be loaded" when nothing was loaded.
    std::expected<void, dynlib::Error> LoadProcesses();
    std::expected<void, dynlib::Error> LoadPlugins();

private:
    void Log(std::int32_t severity, const std::string& text) const;

    CatalogueSettings settings_;
    std::map<std::string, Process> processes_;
    std::map<std::string, Plugin> plugins_;
};

}  // namespace vdm::procloader
