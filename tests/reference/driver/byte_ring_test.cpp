// The ring under the device's buffers, checked against a plain deque through long random runs:
// wrap-around, overwriting and the region calls are where a ring goes wrong.
#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <vector>

#include "reference/driver/byte_ring.h"

namespace vdm::vaudiod {
namespace {

// Each step applies one randomly chosen operation to the ring and to the deque, then compares what
// the two report. Four of the six operations add bytes and two remove them, so runs often meet a
// full ring. A failed ASSERT_ ends the test at once, because after a first mismatch the two no
// longer describe the same queue.
TEST(ByteRingTest, BehavesLikeABoundedQueueThroughEveryOperation) {
    for (const std::size_t capacity : {1u, 7u, 64u, 1000u}) {
        // Seeding with the capacity gives the same sequence on each run, so the step number in a
        // failure message can be reached again.
        std::mt19937 random(static_cast<unsigned>(capacity));
        ByteRing ring(capacity);
        std::deque<std::uint8_t> model;
        std::uint8_t next = 0;
        for (int step = 0; step < 20000; ++step) {
            // The range is 0 to twice the capacity plus one: for capacity 7, 0 to 15. This covers
            // empty calls and requests larger than the whole ring.
            const std::size_t count = random() % (capacity * 2 + 2);
            std::vector<std::uint8_t> data(count);
            // The counter wraps after 255, and it advances even when the chosen operation uses
            // only the count or takes just part of the data.
            for (auto& byte : data) byte = next++;
            switch (random() % 6) {
            case 0: {  // Push: as much as fits
                const std::size_t pushed = ring.Push(data);
                ASSERT_EQ(pushed, std::min(count, capacity - model.size()));
                model.insert(model.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(pushed));
                break;
            }
            case 1:  // PushOverwriting: the newest bytes stay
                for (const std::uint8_t byte : data) {
                    if (model.size() == capacity) model.pop_front();
                    model.push_back(byte);
                }
                ring.PushOverwriting(data);
                break;
            case 2:
                for (std::size_t index = 0; index < count; ++index) {
                    if (model.size() == capacity) model.pop_front();
                    model.push_back(0);
                }
                ring.PushZerosOverwriting(count);
                break;
            case 3: {
                std::vector<std::uint8_t> out(count, 0xEE);
                const std::size_t popped = ring.Pop(out);
                ASSERT_EQ(popped, std::min(count, model.size()));
                for (std::size_t index = 0; index < popped; ++index) {
                    ASSERT_EQ(out[index], model.front());
                    model.pop_front();
                }
                break;
            }
            case 4: {  // a system call filling part of the free regions
                const auto regions = ring.FreeRegions();
                ASSERT_EQ(regions[0].size() + regions[1].size(), capacity - model.size());
                const std::size_t filled = std::min(count, capacity - model.size());
                // The first region is filled before the second, as they follow each other in queue
                // order: with regions of 3 and 4 bytes, index 5 lands in the second at position 2.
                for (std::size_t index = 0; index < filled; ++index) {
                    const std::uint8_t byte = next++;
                    (index < regions[0].size() ? regions[0][index] : regions[1][index - regions[0].size()]) = byte;
                    model.push_back(byte);
                }
                // Commit comes after the bytes are written, and with the same number the model
                // received.
                ring.Commit(filled);
                break;
            }
            default: {  // a system call sending part of the data, then Discard
                const auto regions = ring.DataRegions();
                ASSERT_EQ(regions[0].size() + regions[1].size(), model.size());
                std::size_t index = 0;
                for (const auto& region : regions) {
                    // The size check above keeps the index within the model.
                    for (const std::uint8_t byte : region) ASSERT_EQ(byte, model[index++]);
                }
                const std::size_t sent = std::min(count, model.size());
                ring.Discard(sent);
                model.erase(model.begin(), model.begin() + static_cast<std::ptrdiff_t>(sent));
                break;
            }
            }
            ASSERT_EQ(ring.Size(), model.size()) << "capacity " << capacity << ", step " << step;
        }
    }
}

}  // namespace
}  // namespace vdm::vaudiod
