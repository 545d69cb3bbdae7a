/*
 * Feeds sequences of status masks to a vdmServiceStatus and compares what comes out with a table:
 * the booleans its callback received, the mask it keeps, and its running and stopped answers.
 */
#include "vdm/windowstools/service_status.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace vdm::windowstools {
namespace {

TEST(VdmServiceStatus, PushesOnlyChangesAndOnlyRunningCountsAsRunning) {
    struct Case {
        std::vector<std::uint32_t> masks;
        std::vector<bool> pushed;
        std::uint32_t last;
    };
    // A mask equal to the one before it pushes nothing. In the fifth row 8, 4, 4, 1, 1, 2, 2, 8
    // shrinks to 8, 4, 1, 2, 8, which gives true, three times false, then true.
    const Case cases[] = {
        {{}, {}, 0},
        {{8, 8, 8}, {true}, 8},
        {{1}, {false}, 1},
        {{2, 8, 4, 1}, {false, true, false, false}, 1},
        {{8, 4, 4, 1, 1, 2, 2, 8}, {true, false, false, false, true}, 8},
        {{64, 32, 16}, {false, false, false}, 16},
        // 0 is the state before any notification: nothing changes.
        {{0}, {}, 0},
    };
    for (const Case& c : cases) {
        std::vector<bool> pushed;
        vdmServiceStatus receiver([&](bool running) { pushed.push_back(running); });
        for (const std::uint32_t mask : c.masks) receiver.StatusChange(mask);
        const std::string shown = testing::PrintToString(c.masks);
        EXPECT_EQ(pushed, c.pushed) << shown;
        EXPECT_EQ(receiver.Status().GetStatus(), c.last) << shown;
        EXPECT_EQ(receiver.IsRunning(), c.last == 8) << shown;
        EXPECT_EQ(receiver.Status().IsStopped(), c.last == 1) << shown;
    }
}

}  // namespace
}  // namespace vdm::windowstools
