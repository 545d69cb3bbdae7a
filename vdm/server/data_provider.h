// The values the page template sees, built once when the server starts.
//
// Threads: a plain record, read-only once built.
#pragma once

#include <string>
#include <vector>

#include "tools/ginutils/template_value.h"
#include "vdm/app/product_info.h"

namespace vdm::server {

// A processing library or plugin of the catalogue as the manager loaded it.
struct LibraryInfo {
    std::string name;
    std::string version;
};

struct DataProviderProcess {
    std::string Name;
    std::string Version;
};

struct DataProviderPlugin {
    std::string Name;
    std::string Version;
};

struct DataProvider {
    std::string Product;
    std::string Title;
    std::string TitleAbout;  // trusted HTML
    std::string Version;
    int PortBase = 0;
    app::VuInOut VuInOut;
    std::string Theme;
    int RefreshRate = 0;
    bool IsElevated = false;
    bool Stream = false;
    bool Kantar = false;
    std::vector<DataProviderProcess> Processes;
    std::vector<DataProviderPlugin> Plugins;
};

// Processes named in upper case, plugins without any "TOLVIX ", both sorted by name byte-wise;
// Title with line feeds as blanks, TitleAbout with every " - " as "<br>".
DataProvider BuildDataProvider(const app::ProductInfo& product, bool elevated, const std::string& theme,
                               int refreshRate, const std::vector<LibraryInfo>& processes,
                               const std::vector<LibraryInfo>& plugins);

// The template's view of it, fields by their names and in their order; TitleAbout marked trusted.
ginutils::TemplateValue ToTemplateValue(const DataProvider& data);

}  // namespace vdm::server
