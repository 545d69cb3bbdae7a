// The engine interface table is the one source of truth for names and binding order: a wrong count
// or a function in the wrong group would bind the wrong pointers or fail loads that must succeed.
#include <gtest/gtest.h>

#include <array>
#include <string_view>

#include "service/contracts/engine_api.h"

namespace {

struct Entry {
    std::string_view group;
    std::string_view name;
};

#define VDM_ENTRY(group, name, ret, params) Entry{#group, #name},
constexpr std::array kFunctions{TOLVIX_ENGINE_FUNCTIONS(VDM_ENTRY)};
#undef VDM_ENTRY

TEST(EngineInterface, HasSixtyEightFunctionsInEightGroupsInBindingOrder) {
    ASSERT_EQ(kFunctions.size(), 68u);
    // First member of each group and the group sizes: 44, 5, 2, 8, 3, 1, 3, 2.
    struct GroupStart {
        std::size_t index;
        std::string_view group;
        std::string_view first;
    };
    const GroupStart starts[] = {{0, "G1", "GetVersion"},          {44, "G2", "Webserver_tcp"},
                                 {49, "G3", "StereoToMono_Planar"}, {51, "G4", "SetMetadata"},
                                 {59, "G5", "NewBus"},             {62, "G6", "SetMetadataMulti"},
                                 {63, "G7", "Webserver_SetAppHealth"}, {66, "G8", "SetInstanceTracing"}};
    for (std::size_t i = 0; i < std::size(starts); ++i) {
        const auto& start = starts[i];
        const std::size_t end = i + 1 < std::size(starts) ? starts[i + 1].index : kFunctions.size();
        EXPECT_EQ(kFunctions[start.index].name, start.first);
        for (std::size_t f = start.index; f < end; ++f) EXPECT_EQ(kFunctions[f].group, start.group) << kFunctions[f].name;
    }
    // Positions the binding relies on.
    EXPECT_EQ(kFunctions[14].name, "InitProcess2");
    EXPECT_EQ(kFunctions[46].name, "Webserver");
    EXPECT_EQ(kFunctions[58].name, "InitProcess3");
    EXPECT_EQ(kFunctions[67].name, "SetInstanceTracingProcessActivity");
}

TEST(EngineInterface, SampleFormatSizes) {
    const int expected[] = {0, 2, 2, 3, 3, 4, 4, 4, 4, 0};
    for (int code = 0; code <= 9; ++code) EXPECT_EQ(TOLVIX_FORMAT_BYTES(code), expected[code]) << code;
}

TEST(EngineInterface, PrefixIsTheThirdPointerSizedFieldOfTheProcessInformation) {
    EXPECT_EQ(offsetof(TolvixProcessInfo, functionPrefix), 2 * sizeof(void*));
}

}  // namespace
