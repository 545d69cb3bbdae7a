// The bytes a trace consumer decodes: provider traits, event metadata, UTF-16 field text and the
// JSON lines of the POSIX sink.
#include "platform/diagnostics/event_trace_encoding.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/diagnostics/event_trace_json.h"

namespace vdm::platform {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Keeps embedded nulls, because the view carries its own length. The expected metadata relies on
// this for its terminators.
Bytes BytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Joins the parts in order, so an expected block can be written one field at a time.
Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// One field of each type. The third member holds the text and the fourth the integer, and the one
// that does not apply is left empty or 0.
const TraceField kAudioFields[] = {
    {"inst_name", TraceFieldType::text, "Studio A", 0},
    {"counter", TraceFieldType::int64, {}, 17},
};

TEST(TraceMetadataTest, DescribesAnEventWithBothFieldsInTheirOrder) {
    std::array<std::uint8_t, 128> buffer{};
    const std::size_t size = BuildEventMetadata("Audio Loop", kAudioFields, buffer);
    // The size adds up as 2 for the size field, 1 for the tags, 11 for the event name, 10 + 1 for
    // the first field and 8 + 1 for the second, which makes 34. The size is stored low byte first.
    const Bytes expected = Concat({
        {34, 0},     // total size, this field included
        {0},         // no event tags
        BytesOf(std::string_view("Audio Loop\0", 11)),
        BytesOf(std::string_view("inst_name\0", 10)), {kTraceInTypeUnicodeString},
        BytesOf(std::string_view("counter\0", 8)), {kTraceInTypeInt64},
    });
    // Compares only the bytes reported as used. The rest of the buffer is not part of the
    // metadata.
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(size)), expected);
    // Consumers decode these numbers, so they are pinned as literals; the comparison above uses
    // the constants on its expected side and would not notice a changed value.
    EXPECT_EQ(kTraceInTypeUnicodeString, 1);
    EXPECT_EQ(kTraceInTypeInt64, 9);
}

TEST(TraceMetadataTest, DescribesAnEventWithoutFields) {
    std::array<std::uint8_t, 64> buffer{};
    const std::size_t size = BuildEventMetadata("ActivityStoppedAutomatically", {}, buffer);
    // With no fields the block ends after the name: 2 + 1 + 29 = 32 bytes.
    const Bytes expected = Concat({{32, 0}, {0}, BytesOf(std::string_view("ActivityStoppedAutomatically\0", 29))});
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(size)), expected);
}

TEST(TraceMetadataTest, ProviderTraitsAreTheSizePrefixedName) {
    std::array<std::uint8_t, 64> buffer{};
    const std::size_t size = BuildProviderTraits("QUORVANE.CL.drv", buffer);
    // Unlike event metadata there is no tag byte: 2 bytes of size and 16 of name with its null
    // make 18.
    const Bytes expected = Concat({{18, 0}, BytesOf(std::string_view("QUORVANE.CL.drv\0", 16))});
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(size)), expected);
}

TEST(TraceMetadataTest, RefusesWhatDoesNotFitOrCannotBeDecoded) {
    std::array<std::uint8_t, 33> oneShort{};  // "Audio Loop" with both fields needs 34
    EXPECT_EQ(BuildEventMetadata("Audio Loop", kAudioFields, oneShort), 0U);
    std::array<std::uint8_t, 34> exact{};
    // The smallest buffer that works. Together with the 33-byte case it fixes the limit to the
    // byte.
    EXPECT_EQ(BuildEventMetadata("Audio Loop", kAudioFields, exact), 34U);

    std::array<std::uint8_t, 64> buffer{};
    EXPECT_EQ(BuildEventMetadata(std::string_view("Audio\0Loop", 10), {}, buffer), 0U);  // the null ends a name
    // One byte less than the 18 the traits need. A refusal is reported as size 0, not as a
    // shortened block.
    EXPECT_EQ(BuildProviderTraits("QUORVANE.CL.drv", std::span<std::uint8_t>(buffer.data(), 17)), 0U);

    // Larger than the name needs, so the refusal below comes from the size field, which cannot
    // hold more than 65535, and not from lack of room.
    std::vector<std::uint8_t> large(70000);
    const std::string longName(65536, 'n');  // beyond the 16-bit size field
    EXPECT_EQ(BuildEventMetadata(longName, {}, large), 0U);
}

TEST(TraceUtf16Test, EncodesWholeCodePointsAndReplacesIllFormedInput) {
    // A truncated sequence gives one replacement for its valid prefix: E2 82 followed by x becomes
    // U+FFFD and x. Bytes that cannot begin or continue a valid sequence are replaced one by one,
    // so ED A0 80 gives three. Some literals are split because a hex escape would otherwise
    // swallow the letter after it.
    const struct {
        const char* label;
        std::string_view utf8;
        std::u16string expected;
    } cases[] = {
        {"ASCII", "Studio A", u"Studio A"},
        {"empty", "", u""},
        {"two-byte", "K\xC3\xB6ln", u"K\u00F6ln"},
        {"three-byte", "\xE2\x82\xAC", u"\u20AC"},
        {"four-byte as a surrogate pair", "\xF0\x9F\x8E\x99", u"\U0001F399"},
        {"lone lead byte", "a\xC3", u"a\uFFFD"},
        {"invalid byte", "a\xFF" "b", u"a\uFFFD" u"b"},
        {"truncated three-byte sequence is one replacement", "\xE2\x82" "x", u"\uFFFD" u"x"},
        {"truncated four-byte sequence is one replacement", "\xF0\x9F\x8E", u"\uFFFD"},
        {"encoded surrogate: one replacement per byte", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
        {"overlong form", "\xC0\xAF", u"\uFFFD\uFFFD"},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::array<char16_t, 32> out{};
        // The filler is not null, so the terminator check below passes only if the encoder wrote
        // the null itself.
        out.fill(u'#');
        const std::size_t units = EncodeUtf16z(c.utf8, out);
        // The returned count leaves out the terminating null, which sits at that index.
        EXPECT_EQ(std::u16string(out.data(), units), c.expected);
        EXPECT_EQ(out[units], u'\0');
    }
}

TEST(TraceUtf16Test, CutsBeforeTheFirstCodePointThatDoesNotFit) {
    // The null always takes one unit. With 4 units, ab leaves room for one more, but the
    // microphone character needs a pair, so it is dropped whole. With 5 units it fits.
    const struct {
        const char* label;
        std::string_view utf8;
        std::size_t bufferUnits;
        std::u16string expected;
    } cases[] = {
        {"room for three units and the null", "abcd", 4, u"abc"},
        {"a surrogate pair is never split", "ab\xF0\x9F\x8E\x99", 4, u"ab"},
        {"the pair fits exactly", "ab\xF0\x9F\x8E\x99", 5, u"ab\U0001F399"},
        {"only the null fits", "abc", 1, u""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Sized exactly to the case, with no spare units behind the limit being tested.
        std::vector<char16_t> out(c.bufferUnits, u'#');
        const std::size_t units = EncodeUtf16z(c.utf8, out);
        EXPECT_EQ(std::u16string(out.data(), units), c.expected);
        EXPECT_EQ(out[units], u'\0');
    }
}

// Each byte is different, so any wrong byte order shows in the formatted text.
constexpr TraceActivityId kActivity = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,
                                       0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10};
constexpr TraceActivityId kRelated = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7,
                                      0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF};
// The time is in nanoseconds since the Unix epoch and appears in the lines as
// 2025-03-07T09:05:02.041123456Z. A fixed context makes whole lines comparable.
constexpr TraceLineContext kContext{"QUORVANE.CL.drv", 1741338302041123456, 4242};

// Returns exactly the characters the formatter reports, so a result of length 0 comes back as an
// empty string.
std::string Line(const TraceEvent& event, std::size_t bufferSize = 4096) {
    std::vector<char> buffer(bufferSize);
    const std::size_t length = FormatTraceJsonLine(event, kContext, buffer);
    return std::string(buffer.data(), length);
}

TEST(TraceJsonLineTest, WritesEveryPartOfAnEvent) {
    TraceEvent event;
    event.name = "Audio Loop";
    event.level = 5;
    event.opcode = 1;
    event.keyword = 0x200000000000;
    event.activityId = &kActivity;
    event.relatedId = &kRelated;
    event.fields = kAudioFields;
    // Compares the whole line, which also pins the order of the keys, the keyword as hex text and
    // the closing newline.
    EXPECT_EQ(Line(event),
              "{\"timestamp\":\"2025-03-07T09:05:02.041123456Z\",\"provider\":\"QUORVANE.CL.drv\","
              "\"name\":\"Audio Loop\",\"opcode\":1,\"level\":5,\"keyword\":\"0x200000000000\","
              "\"activity_id\":\"{04030201-0605-0807-090A-0B0C0D0E0F10}\","
              "\"related_id\":\"{A3A2A1A0-A5A4-A7A6-A8A9-AAABACADAEAF}\",\"thread_id\":4242,"
              "\"fields\":{\"inst_name\":\"Studio A\",\"counter\":17}}\n");
}

TEST(TraceJsonLineTest, LeavesOutAbsentAndZeroIds) {
    const TraceActivityId zero{};
    // The smallest 64-bit integer. It is written as a subtraction because 9223372036854775808 does
    // not fit a signed literal.
    const TraceField fields[] = {{"counter", TraceFieldType::int64, {}, -9223372036854775807 - 1}};
    TraceEvent event;
    event.name = "Stopped instance";
    // An id of all zeros is left out just like the related id, whose pointer is not set here.
    event.activityId = &zero;
    event.fields = fields;
    EXPECT_EQ(Line(event),
              "{\"timestamp\":\"2025-03-07T09:05:02.041123456Z\",\"provider\":\"QUORVANE.CL.drv\","
              "\"name\":\"Stopped instance\",\"opcode\":0,\"level\":0,\"keyword\":\"0x0\",\"thread_id\":4242,"
              "\"fields\":{\"counter\":-9223372036854775808}}\n");
}

TEST(TraceJsonLineTest, EscapesTextAndReplacesIllFormedUtf8) {
    // The text with a null is given an explicit length of 3, since a plain literal would end the
    // view at the null. Valid UTF-8 passes through unescaped, and each ill-formed byte here
    // becomes EF BF BD, the encoded U+FFFD.
    const struct {
        const char* label;
        std::string_view text;
        std::string json;
    } cases[] = {
        {"quotes and backslashes", "say \"hi\" \\o/", "\"say \\\"hi\\\" \\\\o/\""},
        {"named control characters", "a\nb\rc\td\be\ff", "\"a\\nb\\rc\\td\\be\\ff\""},
        {"other control characters", std::string_view("\x01\x1F\0", 3), "\"\\u0001\\u001f\\u0000\""},
        {"UTF-8 kept as it is", "K\xC3\xB6ln \xF0\x9F\x8E\x99", "\"K\xC3\xB6ln \xF0\x9F\x8E\x99\""},
        {"ill-formed bytes", "a\xFF\xC3", "\"a\xEF\xBF\xBD\xEF\xBF\xBD\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const TraceField fields[] = {{"inst_name", TraceFieldType::text, c.text, 0}};
        TraceEvent event;
        event.name = "Closing driver";
        event.fields = fields;
        const std::string line = Line(event);
        // The search text runs from the fields key to the newline, so leftover characters after
        // the escaped value would make it fail.
        EXPECT_NE(line.find("\"fields\":{\"inst_name\":" + c.json + "}}\n"), std::string::npos) << line;
    }
}

TEST(TraceJsonLineTest, CutsALongTextAndStillEndsTheLine) {
    // Far longer than the smallest buffer leaves room for, so the cut falls among the x
    // characters, before the two-byte letter at the end.
    const std::string longName = std::string(3000, 'x') + "\xC3\xB6";
    const TraceField fields[] = {
        {"inst_name", TraceFieldType::text, longName, 0},
        {"counter", TraceFieldType::int64, {}, 123456789},
    };
    TraceEvent event;
    event.name = "Reading audio";
    event.opcode = 2;
    event.activityId = &kActivity;
    event.fields = fields;
    const std::string line = Line(event, kMinTraceLineBuffer);
    ASSERT_FALSE(line.empty());
    EXPECT_LE(line.size(), kMinTraceLineBuffer);
    EXPECT_NE(line.find("\"inst_name\":\"xxx"), std::string::npos);
    // Only the text gives way: its closing quote, the counter after it, the braces and the newline
    // must all survive for the line to stay valid JSON.
    EXPECT_TRUE(line.ends_with("x\",\"counter\":123456789}}\n")) << line;

    EXPECT_EQ(Line(event, 100), "");  // not even the fixed parts fit
}

TEST(TraceJsonLineTest, GuidTextFollowsTheWindowsLayout) {
    // Sized to the text alone, so the string below is built with an explicit length and does not
    // look for a null.
    char text[kGuidTextLength];
    FormatGuidText(kActivity, text);
    // The first three groups are stored low byte first, so 01 02 03 04 prints as 04030201 and 05
    // 06 as 0605. The last eight bytes keep their order.
    EXPECT_EQ(std::string(text, kGuidTextLength), "{04030201-0605-0807-090A-0B0C0D0E0F10}");
}

}  // namespace
}  // namespace vdm::platform
