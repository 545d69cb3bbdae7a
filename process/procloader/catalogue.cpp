/*
 * Holds the two fixed tables of loadable libraries and turns an entry's library text into a file
 * name. Each table is built on the first call and shared by reference afterwards. The loaders walk
 * the tables and pass the Library text through LibraryFile before searching.
 */
#include "process/procloader/catalogue.h"

#include "platform/core/dynamic_library.h"
#include "process/dynlib/library.h"

namespace vdm::procloader {

const std::map<std::string, Config>& ProcessCatalogue() {
    // Initialisation of a local static runs once, even with concurrent first calls, and the
    // returned reference stays valid while the program runs.
    static const std::map<std::string, Config> catalogue = [] {
        std::map<std::string, Config> entries;
        for (Config entry : {
                 Config{"Orun.CL", "tolvix.orun.cloud", "cloudorun_", "orun"},
                 Config{"Vantel.CL", "tolvix.vantel.cl", "vantel_", "vantel"},
                 Config{"Sirrel.CL", "tolvix.sirrel.cl", "sirrel_", "sirrel"},
                 Config{"Quorvane.CL", "tolvix.quorvane.cl", "quorvane_", "quorvane"},
                 Config{"Kelmar.CL", "tolvix.kelmar.cl", "kelmar_", "kelmar"},
             }) {
            // The key is a separate copy, so moving the entry into the map leaves it intact. With
            // emplace, a second entry of the same name would be dropped, not replace the first.
            std::string key = entry.Name;
            entries.emplace(std::move(key), std::move(entry));
        }
        return entries;
    }();
    return catalogue;
}

const std::map<std::string, PluginConfig>& PluginCatalogue() {
    static const std::map<std::string, PluginConfig> catalogue = [] {
        std::map<std::string, PluginConfig> entries;
        for (PluginConfig entry : {
                 PluginConfig{"Pellin.CL", "tolvix.pellin", "kantar"},
                 PluginConfig{"Drovel.CL", "tolvix.drovel", "stream"},
                 PluginConfig{"Tessel", "tolvix.tessel", "tessel"},
                 PluginConfig{"Ambrel", "tolvix.ambrel", "ambrel"},
             }) {
            std::string key = entry.Name;
            entries.emplace(std::move(key), std::move(entry));
        }
        return entries;
    }();
    return catalogue;
}

std::string GetLibraryName(const std::string& library) {
    // The suffix is appended, not set as the extension: replacing the extension of
    // "tolvix.kelmar.cl" would lose its ".cl".
    return dynlib::Utf8FromPath(dynlib::PathFromUtf8(library).filename()) + std::string(platform::kDynamicLibrarySuffix);
}

std::string LibraryFile(const std::string& library) {
    const std::filesystem::path folder = dynlib::PathFromUtf8(library).parent_path();
    // Without a folder part the left side is empty and the join yields the file name alone, with
    // no leading separator.
    return dynlib::Utf8FromPath(folder / dynlib::PathFromUtf8(GetLibraryName(library)));
}

}  // namespace vdm::procloader
