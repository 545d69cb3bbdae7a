/*
 * Turns the product's settings and the loaded library lists into the values the page template
 * reads. BuildDataProvider copies the plain values, rewrites titles and library names and sorts
 * both lists; ToTemplateValue then maps the finished record to named template fields. Neither
 * keeps state, and the rewriting works on copies, so the inputs stay unchanged.
 */
#include "vdm/server/data_provider.h"

#include <algorithm>
#include <cstdint>

namespace vdm::server {
namespace {

std::string ReplaceAll(std::string text, std::string_view from, std::string_view to) {
    // The search resumes behind the inserted text, so a replacement is not itself searched. `from`
    // must not be empty: it would match at each position and the loop would not end.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// Needs only Name and Version, so it serves both list types; it keeps the given order, and an
// empty vector gives an empty list.
template <typename Entry>
ginutils::TemplateValue Entries(const std::vector<Entry>& entries) {
    ginutils::TemplateValue::List list;
    for (const Entry& entry : entries) {
        list.emplace_back(ginutils::TemplateValue::Record{{"Name", entry.Name}, {"Version", entry.Version}});
    }
    return list;
}

}  // namespace

DataProvider BuildDataProvider(const app::ProductInfo& product, bool elevated, const std::string& theme,
                               int refreshRate, const std::vector<LibraryInfo>& processes,
                               const std::vector<LibraryInfo>& plugins) {
    DataProvider data;
    data.Product = product.ProductName;
    data.Title = product.Title;
    std::ranges::replace(data.Title, '\n', ' ');
    // Starts from product.Title, not data.Title, so line feeds stay: "A - B" becomes "A<br>B".
    data.TitleAbout = ReplaceAll(product.Title, " - ", "<br>");
    data.Version = product.Version;
    data.PortBase = product.PortBase;
    data.VuInOut = product.VuInOut;
    data.Theme = theme;
    data.RefreshRate = refreshRate;
    data.IsElevated = elevated;
    data.Stream = product.Stream;
    data.Kantar = product.Kantar;
    for (const LibraryInfo& process : processes) {
        std::string name = process.name;
        for (char& c : name) {
            // Changes ASCII letters only, whatever the locale; other bytes of a UTF-8 name pass
            // through.
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        }
        data.Processes.push_back({std::move(name), process.version});
    }
    for (const LibraryInfo& plugin : plugins) {
        data.Plugins.push_back({ReplaceAll(plugin.name, "TOLVIX ", ""), plugin.version});
    }
    // Sorted after the renaming, so "TOLVIX Beta" is placed as "Beta". Entries with equal names
    // have no fixed order.
    std::ranges::sort(data.Processes, {}, &DataProviderProcess::Name);
    std::ranges::sort(data.Plugins, {}, &DataProviderPlugin::Name);
    return data;
}

ginutils::TemplateValue ToTemplateValue(const DataProvider& data) {
    using Record = ginutils::TemplateValue::Record;
    const app::VuInOut& vu = data.VuInOut;
    return Record{
        {"Product", data.Product},
        {"Title", data.Title},
        {"TitleAbout", ginutils::TrustedHtml{data.TitleAbout}},
        {"Version", data.Version},
        {"PortBase", data.PortBase},
        {"VuInOut", Record{{"Channels", vu.Channels},
                           {"Min", vu.Min},
                           {"Max", vu.Max},
                           {"StepMinor", vu.StepMinor},
                           {"StepMajor", vu.StepMajor},
                           {"InValueWarnth", vu.InValueWarnth}}},
        {"Theme", data.Theme},
        {"RefreshRate", data.RefreshRate},
        {"IsElevated", data.IsElevated},
        {"Stream", data.Stream},
        {"Kantar", data.Kantar},
        {"Processes", Entries(data.Processes)},
        {"Plugins", Entries(data.Plugins)},
    };
}

}  // namespace vdm::server
