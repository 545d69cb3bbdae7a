/*
 * Loads the catalogue's entries one by one into maps owned by this object and hands out pointers
 * to them. A failing entry is logged and passed over, so one bad library does not stop the others.
 * The list methods start the loading only while their map is empty. Processes also receive the
 * manager's severity and logger once stored; plugins do not.
 */
#include "process/procloader/loaded_catalogue.h"

namespace vdm::procloader {

namespace {

// Severities of the shared scale.
constexpr std::int32_t kVerb = 5;
constexpr std::int32_t kVerb3 = 7;
constexpr std::int32_t kVerb5 = 9;

}  // namespace

void LoadedCatalogue::Log(std::int32_t severity, const std::string& text) const {
    // Calling an empty std::function would throw, so lines are dropped when no log is set.
    if (settings_.managerLog) settings_.managerLog(severity, text);
}

std::expected<void, dynlib::Error> LoadedCatalogue::LoadProcesses() {
    for (const auto& [key, entry] : ProcessCatalogue()) {
        auto process = Load(entry, settings_.folders);
        if (!process) {
            Log(kVerb, "Can not load process " + entry.Name + ": " + process.error().Text());
            continue;
        }
        // The local result has been moved from here, so the following calls must go through the
        // stored object.
        const Process& stored = processes_.insert_or_assign(key, std::move(*process)).first->second;
        Log(kVerb, "Loaded process " + entry.Name);
        stored.SetLogSeverity(settings_.managerSeverity);
        stored.RegisterLogger(settings_.managerLog);
    }
    // Tests the whole map, so a process kept from an earlier call also counts as success.
    if (processes_.empty()) return std::unexpected(dynlib::Error(dynlib::ErrorKind::kNoProcess));
    return {};
}

std::expected<void, dynlib::Error> LoadedCatalogue::LoadPlugins() {
    for (const auto& [key, entry] : PluginCatalogue()) {
        auto plugin = LoadPlugin(entry, settings_.folders);
        if (!plugin) {
            Log(kVerb5, "Can not load plugin " + entry.Name + ": " + plugin.error().Text());
            continue;
        }
        plugins_.insert_or_assign(key, std::move(*plugin));
        Log(kVerb3, "Loaded plugin " + entry.Name);
    }
    if (plugins_.empty()) return std::unexpected(dynlib::Error(dynlib::ErrorKind::kNoPlugin));
    return {};
}

std::vector<const Process*> LoadedCatalogue::GetProcessList() {
    // The loading runs only when the map is empty. Its error is reduced to an empty list; a caller
    // that needs the reason calls LoadProcesses itself.
    if (processes_.empty() && !LoadProcesses()) return {};
    std::vector<const Process*> list;
    // The pointers lead to elements inside the map. Later insertions do not move them, but they
    // must not outlive the catalogue.
    for (const auto& [key, process] : processes_) list.push_back(&process);
    return list;
}

std::vector<const Plugin*> LoadedCatalogue::GetPluginList() {
    if (plugins_.empty() && !LoadPlugins()) return {};
    std::vector<const Plugin*> list;
    for (const auto& [key, plugin] : plugins_) list.push_back(&plugin);
    return list;
}

}  // namespace vdm::procloader
