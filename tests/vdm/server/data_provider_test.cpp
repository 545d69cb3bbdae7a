// The page data made from the product constants and the catalogue.
#include "vdm/server/data_provider.h"

#include <gtest/gtest.h>

namespace vdm::server {
namespace {

TEST(DataProvider, ListsAndTitlesFollowTheirRules) {
    app::ProductInfo product;
    // The title holds a line break and two " - " separators. Title turns the break into a space,
    // while TitleAbout keeps the break and turns each separator into <br>.
    product.Title = "TOLVIX QUORVANE.CL - Line\nTwo - x";
    const DataProvider data = BuildDataProvider(
        product, false, "dark", 500, {{"beta", "2"}, {"Alpha", "1"}, {"alpha", "0"}},
        {{"TOLVIX Zeta", "1"}, {"TOLVIX TOLVIX Mid", "2"}, {"ATOLVIX B", "3"}});
    EXPECT_EQ(data.Product, "QUORVANE.CL VDM");
    EXPECT_EQ(data.Title, "TOLVIX QUORVANE.CL - Line Two - x");
    EXPECT_EQ(data.TitleAbout, "TOLVIX QUORVANE.CL<br>Line\nTwo<br>x");
    // The test gives neither the version nor the port base, so these are the values that come
    // without being set.
    EXPECT_EQ(data.Version, "2.0.0");
    EXPECT_EQ(data.PortBase, 42000);
    EXPECT_EQ(data.Theme, "dark");
    EXPECT_EQ(data.RefreshRate, 500);
    EXPECT_FALSE(data.IsElevated);
    std::vector<std::string> names;
    for (const auto& process : data.Processes) names.push_back(process.Name + "=" + process.Version);
    // Upper case first, then sorted byte-wise (equal names keep no promised order).
    ASSERT_EQ(names.size(), 3u);
    EXPECT_EQ(names[2], "BETA=2");
    EXPECT_TRUE(names[0].starts_with("ALPHA=") && names[1].starts_with("ALPHA="));
    names.clear();
    for (const auto& plugin : data.Plugins) names.push_back(plugin.Name + "=" + plugin.Version);
    // "TOLVIX " is taken out wherever it stands, also twice or inside a word, so "ATOLVIX B"
    // becomes "AB". The names are then sorted, without being put in upper case.
    EXPECT_EQ(names, (std::vector<std::string>{"AB=3", "Mid=2", "Zeta=1"}));
}

}  // namespace
}  // namespace vdm::server
