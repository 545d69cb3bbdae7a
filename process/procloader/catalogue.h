// The fixed catalogue of the maker's processing libraries ("processes") and plugins.
#pragma once

#include <map>
#include <string>

namespace vdm::procloader {

struct Config {
    std::string Name;       // display name, also the catalogue key
    std::string Library;    // library path without the file suffix (folder part optional)
    std::string Prefix;     // put in front of every function name of the library
    std::string Shortname;  // short product name, not used for loading
};

struct PluginConfig {
    std::string Name;
    std::string Library;
    std::string Shortname;
};

// Keyed by Name; walked in no particular order.
const std::map<std::string, Config>& ProcessCatalogue();
const std::map<std::string, PluginConfig>& PluginCatalogue();

// The file name part of `library` followed by this target's library suffix (".dll" or ".so").
std::string GetLibraryName(const std::string& library);
// The folder part of `library` joined with GetLibraryName: "tolvix.quorvane.cl" gives
// "tolvix.quorvane.cl.dll" on Windows.
std::string LibraryFile(const std::string& library);

}  // namespace vdm::procloader
