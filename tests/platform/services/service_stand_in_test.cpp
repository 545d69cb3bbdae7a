// The parts of the Linux service control stand-in that need no running service: splitting a
// registered command line the way Windows does, the supervisor's messages, the stored failure
// actions and the names a service may have.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/services/standin/protocol.h"

namespace vdm::platform::service_stand_in {
namespace {

// The first word follows other rules than the rest: a quote there only opens or closes the path,
// while in later words a run of backslashes before a quote is halved and an odd one left over
// makes the quote literal.
TEST(ServiceStandIn, SplitsACommandLineByWindowsRules) {
    struct Case {
        const char* line;
        std::vector<std::string> words;
    };
    // In the row with \"quoted\", a\\\"b has three backslashes before its quote: a pair gives one
    // backslash and the third keeps the quote, so the word is a\"b. The four in c\\\\"d e" give
    // two, and the quote then opens a quoted part that holds the space. In a\\b no quote follows,
    // so both stay.
    const std::vector<Case> cases{
        {R"("/opt/vdm/bin/vdm-service" --service)", {"/opt/vdm/bin/vdm-service", "--service"}},
        {R"("/opt/my programs/vdm-service" --service)", {"/opt/my programs/vdm-service", "--service"}},
        {"/usr/bin/vdm-service\t--service  -v", {"/usr/bin/vdm-service", "--service", "-v"}},
        // Backslashes in the program path are literal, even before its closing quote.
        {R"("C:\Program Files\vdm\" x)", {R"(C:\Program Files\vdm\)", "x"}},
        {R"(p "two words" a\\b)", {"p", "two words", R"(a\\b)"}},
        {R"(p \"quoted\" a\\\"b c\\\\"d e")", {"p", "\"quoted\"", R"(a\"b)", R"(c\\d e)"}},
        {R"(p "say ""hi""")", {"p", R"(say "hi")"}},
        {R"(p "" x)", {"p", "", "x"}},
        {"\"unterminated path", {"unterminated path"}},
        {"", {}},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.line);
        EXPECT_EQ(SplitCommandLine(each.line), each.words);
    }
}

TEST(ServiceStandIn, MessagesComeBackAsTheyWereSent) {
    // The empty text between two others must come back as an element of its own, so dropping empty
    // texts would fail here.
    Message sent{MessageKind::startService, 7, {}, {"TOLVIX QUORVANE.CL drv", "", "-v"}};
    sent.status = ServiceStatusProcess{0x10, kServiceRunning, 5, 0, 0, 3, 3000, 4242, 0};
    const std::vector<std::byte> bytes = EncodeMessage(sent);
    const std::optional<Message> received = DecodeMessage(bytes);
    ASSERT_TRUE(received);
    EXPECT_EQ(received->kind, sent.kind);
    EXPECT_EQ(received->code, sent.code);
    EXPECT_EQ(received->status, sent.status);
    EXPECT_EQ(received->texts, sent.texts);

    // A cut or padded message is nobody's.
    for (const std::size_t size : {std::size_t{0}, std::size_t{10}, bytes.size() - 1}) {
        // The last size lacks just one byte, so the decoder has to notice even the smallest cut.
        EXPECT_FALSE(DecodeMessage(std::span(bytes).first(size))) << size;
    }
    // One zero byte too many must be refused as well: it is not enough that the message itself
    // could be read.
    std::vector<std::byte> padded = bytes;
    padded.push_back(std::byte{0});
    EXPECT_FALSE(DecodeMessage(padded));
}

TEST(ServiceStandIn, FailureActionsKeepWindowsLayout) {
    const ServiceAction actions[] = {{kScActionRestart, 100}, {kScActionNone, 0}, {kScActionRestart, 60000}};
    const std::vector<std::byte> data = EncodeFailureActions(86400, actions);
    // A fixed part of 20 bytes, then 8 for each action (a type and a delay of 4 bytes each), makes
    // 44 here. The check stops the test before the indexing below could run past a shorter result.
    ASSERT_EQ(data.size(), 20u + 3 * 8);
    EXPECT_EQ(std::to_integer<int>(data[0]), 0x80);  // 86400 = 0x15180, little-endian
    EXPECT_EQ(std::to_integer<int>(data[1]), 0x51);
    EXPECT_EQ(std::to_integer<int>(data[12]), 3);  // the number of actions
    std::uint32_t reset = 0;
    std::vector<ServiceAction> decoded;
    ASSERT_TRUE(DecodeFailureActions(data, reset, decoded));
    EXPECT_EQ(reset, 86400u);
    EXPECT_EQ(decoded, std::vector<ServiceAction>(std::begin(actions), std::end(actions)));

    // More actions announced than there are bytes for.
    EXPECT_FALSE(DecodeFailureActions(std::span(data).first(data.size() - 1), reset, decoded));
    // Nineteen bytes are one short of the fixed part, so this fails before any action comes into
    // question.
    EXPECT_FALSE(DecodeFailureActions(std::span(data).first(19), reset, decoded));
}

// Spaces and dots are accepted, both kinds of slash are not, and 256 characters is the longest
// length that passes.
TEST(ServiceStandIn, ServiceNamesAreThoseWindowsAccepts) {
    EXPECT_TRUE(IsValidServiceName("TOLVIX QUORVANE.CL drv"));
    EXPECT_TRUE(IsValidServiceName(std::string(256, 'x')));
    EXPECT_FALSE(IsValidServiceName(std::string(257, 'x')));
    EXPECT_FALSE(IsValidServiceName(""));
    EXPECT_FALSE(IsValidServiceName("a/b"));
    EXPECT_FALSE(IsValidServiceName("a\\b"));
}

TEST(ServiceStandIn, AnyCaseOfANameFindsTheSameFolder) {
    EXPECT_EQ(ServiceRunFolder("TOLVIX QUORVANE.CL drv"), ServiceRunFolder("tolvix quorvane.cl DRV"));
    EXPECT_NE(ServiceRunFolder("TOLVIX QUORVANE.CL drv"), ServiceRunFolder("TOLVIX QUORVANE.CL drv2"));
    // 0x2E is the dot, so each dot is written as %2E; left as it is, the name would mean the
    // parent folder.
    EXPECT_EQ(ServiceRunFolder("..").filename(), "%2E%2E") << "no name leaves the services folder";
}

}  // namespace
}  // namespace vdm::platform::service_stand_in
