// The names the contract fixes (symbolic link, endpoint ids) and the daemon's command line.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include "reference/driver/device_names.h"
#include "reference/driver/endpoint_ids.h"
#include "reference/driver/options.h"

namespace vdm::vaudiod {
namespace {

// Both expectations use one instance id, so they show that the key name, with each backslash
// turned into '#', goes unchanged between the "\\?\" prefix and the class GUID.
TEST(DeviceNamesTest, SymbolicLinkIsPrefixKeyNameAndClass) {
    EXPECT_EQ(DeviceKeyName("ROOT\\MEDIA\\0001"), "ROOT#MEDIA#0001");
    EXPECT_EQ(SymbolicLink("ROOT\\MEDIA\\0001"), "\\\\?\\ROOT#MEDIA#0001#{93418DE0-1974-4DB0-823F-6F2E6EE6B073}");
}

TEST(EndpointIdsTest, IdsAreStablePerNodeAndFlowAndShapedByFlow) {
    // The two patterns differ only in the third number of the prefix, 0 for render and 1 for
    // capture. In the GUID, the fixed 5 is the version digit of a name-based UUID and [89ab] its
    // variant digit, so a random GUID (version 4) would not match.
    const std::regex render(R"(\{0\.0\.0\.00000000\}\.\{[0-9a-f]{8}-[0-9a-f]{4}-5[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\})");
    const std::regex capture(R"(\{0\.0\.1\.00000000\}\.\{[0-9a-f]{8}-[0-9a-f]{4}-5[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\})");
    std::set<std::string> seen;
    for (const char* node : {"ROOT\\MEDIA\\0000", "ROOT\\MEDIA\\0001", "ROOT\\MEDIA\\0010"}) {
        const std::string renderId = EndpointId(node, Flow::render);
        const std::string captureId = EndpointId(node, Flow::capture);
        EXPECT_TRUE(std::regex_match(renderId, render)) << renderId;
        EXPECT_TRUE(std::regex_match(captureId, capture)) << captureId;
        EXPECT_EQ(renderId, EndpointId(node, Flow::render)) << "the same node keeps its ids";
        // The prefix "{0.0.0.00000000}." is 17 characters long, so only the GUID goes into the
        // set. With the whole id, render and capture would differ by their prefix even if they
        // shared a GUID.
        seen.insert(renderId.substr(17));
        seen.insert(captureId.substr(17));
    }
    // Three nodes times two flows make 6; a GUID used twice would leave fewer in the set.
    EXPECT_EQ(seen.size(), 6u) << "every endpoint has a GUID of its own";
    EXPECT_EQ(EndpointId("root\\media\\0000", Flow::capture), EndpointId("ROOT\\MEDIA\\0000", Flow::capture))
        << "instance ids compare without regard to case";
}

// Each row gives the full expected result, so options left out are checked at their defaults too,
// such as the timeout of 5000 ms. The timeout appears with its value as a separate argument (250)
// and after '=' (0, which is accepted).
TEST(CommandLineTest, ParsesTheDaemonOptionsAndTheListCommand) {
    struct Case {
        std::vector<std::string> arguments;
        Command command;
        bool freeRun;
        bool refuse;
        long long timeoutMs;
    };
    const Case cases[] = {
        {{}, Command::run, false, false, 5000},
        {{"--free-run"}, Command::run, true, false, 5000},
        {{"--refuse-removal", "--removal-timeout-ms", "250"}, Command::run, false, true, 250},
        {{"--removal-timeout-ms=0", "--verbose"}, Command::run, false, false, 0},
        {{"list"}, Command::list, false, false, 5000},
        {{"--help"}, Command::help, false, false, 5000},
    };
    for (const Case& each : cases) {
        const auto line = ParseCommandLine(each.arguments);
        ASSERT_TRUE(line) << line.error();
        EXPECT_EQ(line->command, each.command);
        EXPECT_EQ(line->options.freeRun, each.freeRun);
        EXPECT_EQ(line->options.refuseRemoval, each.refuse);
        EXPECT_EQ(line->options.removalTimeout.count(), each.timeoutMs);
    }
}

// The rows are a missing value, a value that is no number, a negative one, an unknown option, and
// "list" combined with a daemon option in either order.
TEST(CommandLineTest, RejectsWhatIsNotACommandLine) {
    const std::vector<std::vector<std::string>> cases = {
        {"--removal-timeout-ms"}, {"--removal-timeout-ms", "soon"}, {"--removal-timeout-ms=-1"},
        {"--frob"},               {"list", "--free-run"},           {"--free-run", "list"},
    };
    for (const auto& arguments : cases) {
        EXPECT_FALSE(ParseCommandLine(arguments)) << testing::PrintToString(arguments);
    }
}

}  // namespace
}  // namespace vdm::vaudiod
