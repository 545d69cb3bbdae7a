#include "platform/core/random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

namespace {

// Keys come from here: a source that leaves bytes untouched or repeats itself would make every
// installation share one key.
TEST(FillRandom, FillsEveryByteWithFreshValues) {
    std::vector<std::uint8_t> first(4096, 0);
    std::vector<std::uint8_t> second(4096, 0);
    ASSERT_TRUE(vdm::platform::FillRandom(first).has_value());
    ASSERT_TRUE(vdm::platform::FillRandom(second).has_value());
    EXPECT_NE(first, second);
    // Untouched bytes would stay zero; 4096 random bytes hold about 16 zeros, never hundreds.
    EXPECT_LT(std::count(first.begin(), first.end(), 0), 100);
    EXPECT_LT(std::count(first.end() - 64, first.end(), 0), 8) << "the tail was not filled";
}

}  // namespace
