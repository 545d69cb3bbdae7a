// The audio loop's view of the instance name: never torn, never waiting, even when renames come
// back to back while the loop copies.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "service/instance/loop_name.h"

namespace vdm::service {
namespace {

TEST(LoopNameTest, ReadsWhatWasPublishedLast) {
    LoopName name;
    LoopName::Copy copy;
    name.Read(copy);
    EXPECT_EQ(copy.View(), "");
    name.Publish("ROOT#MEDIA#0000");
    name.Read(copy);
    EXPECT_EQ(copy.View(), "ROOT#MEDIA#0000");
    name.Publish("Studio");
    name.Publish("Studio B");
    name.Read(copy);
    EXPECT_EQ(copy.View(), "Studio B");
}

TEST(LoopNameTest, LongNamesAreCutOnACharacterBoundary) {
    LoopName name;
    LoopName::Copy copy;
    // 'e' with an acute accent is two bytes: an odd capacity boundary falls inside one.
    std::string longName(LoopName::kCapacity - 1, 'x');
    longName += "\xC3\xA9\xC3\xA9";
    name.Publish(longName);
    name.Read(copy);
    EXPECT_EQ(copy.View(), std::string(LoopName::kCapacity - 1, 'x'));
    name.Publish(std::string(LoopName::kCapacity, 'y'));
    name.Read(copy);
    EXPECT_EQ(copy.View().size(), LoopName::kCapacity);
}

TEST(LoopNameTest, AReaderNeverSeesAMixOfTwoNames) {
    // Names of different lengths and contents: a torn copy would be none of them.
    const std::vector<std::string> names = {"A", std::string(200, 'b'), "Studio C", std::string(64, 'd') + "!",
                                            std::string(LoopName::kCapacity, 'e')};
    const std::set<std::string> valid(names.begin(), names.end());
    LoopName name;
    name.Publish(names[0]);
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        LoopName::Copy copy;
        while (!done.load()) {
            name.Read(copy);
            if (valid.count(std::string(copy.View())) == 0) {
                torn.fetch_add(1);
            }
        }
    });
    for (int round = 0; round < 200000; ++round) {
        name.Publish(names[static_cast<std::size_t>(round) % names.size()]);
    }
    done.store(true);
    reader.join();
    EXPECT_EQ(torn.load(), 0);
}

}  // namespace
}  // namespace vdm::service
