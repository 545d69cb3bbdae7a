/*
 * Checks how log lines look on standard error: which console attribute a severity gets, and what
 * arrives when the stream is redirected. The redirected tests call Init and Level inside StderrOf,
 * which returns the text written meanwhile, then split it into lines and compare these without
 * their time. With several threads the order of the lines is open, so they are ticked off from a
 * set instead.
 */
#include "tools/plog/console_log.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/tools/plog/plog_test_support.h"
#include "tools/plog/log.h"

namespace vdm::plog::test {
namespace {

TEST(ManagerSeverityAttributeTest, EverySeverityWithTwoSavedAttributes) {
    // expected with the saved grey on black (0x07) and with bright white on blue (0x1F); 0 = unchanged
    const struct {
        int severity;
        // The low four bits are the text colour and the high four the background. Most colours
        // replace the low part only: severity 2 turns 0x07 into 0x0C and 0x1F into 0x1C. Severity
        // 1 sets both parts, so it is 0x4F on either background.
        int onBlack;
        int onBlue;
    } cases[] = {
        {-1, 0, 0},      {0, 0, 0},       {1, 0x4F, 0x4F}, {2, 0x0C, 0x1C}, {3, 0x06, 0x16},
        {4, 0x0F, 0x1F}, {5, 0x0B, 0x1B}, {6, 0x0D, 0x1D}, {7, 0x03, 0x13}, {8, 0x05, 0x15},
        {9, 0x09, 0x19}, {10, 0x08, 0x18}, {11, 0, 0},    {1000, 0, 0},
    };
    const auto text = [](std::optional<platform::TextAttribute> attribute) {
        return attribute ? std::to_string(*attribute) : std::string("unchanged");
    };
    // A 0 in the table becomes the word "unchanged", which matches only a missing attribute. An
    // attribute of value 0 would read "0" and fail.
    const auto expected = [](int attribute) { return attribute ? std::to_string(attribute) : std::string("unchanged"); };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.severity);
        EXPECT_EQ(text(SeverityAttribute(c.severity, 0x07)), expected(c.onBlack));
        EXPECT_EQ(text(SeverityAttribute(c.severity, 0x1F)), expected(c.onBlue));
    }
}

using ManagerConsoleTest = PlogTest;

TEST_F(ManagerConsoleTest, RedirectedStandardErrorGetsUtf8LinesWithoutColourCodes) {
    const std::string written = StderrOf([] {
        Init(9);
        // The second literal is split because \x takes in every hex digit that follows; unsplit,
        // the 3 of "3 dB" would become part of the escape.
        Level(3, "Lautsprecher (H\xC3\xB6hen) %s", "\xE2\x88\x92" "3 dB");
        Level(1, "fatal text");
    });
    EXPECT_EQ(written.find('\x1b'), std::string::npos) << written;
    std::istringstream lines(written);
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_EQ(WithoutTime(line), "WARN  Lautsprecher (H\xC3\xB6hen) \xE2\x88\x92" "3 dB");
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_EQ(WithoutTime(line), "FATAL fatal text");
    // Each call wrote exactly one line, so there is no third.
    EXPECT_FALSE(std::getline(lines, line));
}

TEST_F(ManagerConsoleTest, ConcurrentWritersProduceWholeLines) {
    // Long lines from many threads at once: each must arrive whole, none lost, none mixed.
    constexpr int kThreads = 8;
    constexpr int kLinesEach = 300;
    const std::string filler(300, '.');
    const std::string written = StderrOf([&] {
        Init(4);
        std::vector<std::thread> writers;
        for (int t = 0; t < kThreads; ++t) {
            writers.emplace_back([&, t] {
                // Odd writers use severity 3 and even ones 4. Both pass the threshold of 4, so no
                // line may be missing.
                for (int i = 0; i < kLinesEach; ++i) Level(t % 2 ? 3 : 4, "writer %d line %d %s end", t, i, filler);
            });
        }
        // The writers are joined inside the capture, so none can still be writing when it ends.
        for (auto& writer : writers) writer.join();
    });

    std::set<std::string> expected;
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kLinesEach; ++i) {
            expected.insert(std::string(t % 2 ? "WARN  " : "INFO  ") + "writer " + std::to_string(t) + " line " +
                            std::to_string(i) + " " + filler + " end");
        }
    }
    std::istringstream lines(written);
    std::string line;
    std::size_t count = 0;
    while (std::getline(lines, line)) {
        ++count;
        // Erase returns 1 only for an expected line not seen before. A torn, mixed or repeated
        // line gives 0 and ends the test at once.
        ASSERT_EQ(expected.erase(WithoutTime(line)), 1U) << "not a whole line of its own: " << line;
    }
    // That is 8 times 300, or 2400 lines.
    EXPECT_EQ(count, static_cast<std::size_t>(kThreads * kLinesEach));
    EXPECT_TRUE(expected.empty());
}

}  // namespace
}  // namespace vdm::plog::test
