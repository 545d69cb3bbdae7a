// The lock-free ring between the driver's loop and PipeWire's real-time thread: its bounds on its
// own, and every sample passing in order between two real threads.
#include <gtest/gtest.h>

#include <numeric>
#include <thread>
#include <vector>

#include "reference/driver/sample_ring.h"

namespace vdm::vaudiod {
namespace {

std::vector<float> Sequence(float first, std::size_t count) {
    std::vector<float> samples(count);
    std::iota(samples.begin(), samples.end(), first);
    return samples;
}

TEST(SampleRingTest, KeepsOrderAcrossTheWrapAndTakesOnlyWhatFits) {
    SampleRing ring(5);
    EXPECT_EQ(ring.Push(Sequence(1, 3)), 3u);
    std::vector<float> out(2);
    EXPECT_EQ(ring.Pop(out), 2u);
    EXPECT_EQ(out, Sequence(1, 2));
    EXPECT_EQ(ring.Push(Sequence(4, 6)), 4u) << "room for four only";
    EXPECT_EQ(ring.Size(), 5u);
    EXPECT_EQ(ring.Push(Sequence(99, 1)), 0u);
    EXPECT_EQ(ring.Discard(1), 1u);
    out.assign(10, 0.0f);
    EXPECT_EQ(ring.Pop(out), 4u);
    EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + 4), Sequence(4, 4));
    EXPECT_EQ(ring.Pop(out), 0u);
    EXPECT_EQ(ring.Discard(3), 0u);
}

TEST(SampleRingTest, OneProducerThreadAndOneConsumerThreadPassEverySampleInOrder) {
    constexpr std::size_t kTotal = 1 << 20;  // below 2^24: every count is exact as a float
    SampleRing ring(257);  // small and odd: the indices wrap at every place
    std::thread producer([&] {
        std::size_t next = 0;
        for (std::size_t part = 1; next < kTotal; part = part % 97 + 1) {
            const std::vector<float> samples = Sequence(static_cast<float>(next), std::min(part, kTotal - next));
            std::size_t pushed = 0;
            while (pushed < samples.size()) {
                pushed += ring.Push(std::span(samples).subspan(pushed));
                if (pushed < samples.size()) std::this_thread::yield();
            }
            next += samples.size();
        }
    });
    std::size_t received = 0;
    bool inOrder = true;
    std::vector<float> out(61);
    while (received < kTotal) {
        const std::size_t got = ring.Pop(out);
        for (std::size_t index = 0; index < got; ++index) {
            inOrder = inOrder && out[index] == static_cast<float>(received + index);
        }
        received += got;
        if (got == 0) std::this_thread::yield();
    }
    producer.join();
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(ring.Size(), 0u);
}

}  // namespace
}  // namespace vdm::vaudiod
