// UTF-8 <-> UTF-16: valid text round-trips; every ill-formed part becomes U+FFFD and nothing valid
// is lost. ASCII case: only A-Z and a-z fold, every other byte stays as it is.
#include "platform/core/text.h"

#include <gtest/gtest.h>

#include <string>

namespace vdm::platform {
namespace {

struct FromUtf8Case {
    std::string what;
    std::string utf8;
    std::u16string utf16;
};

// Both UTF-8 tests run their rows through here, and the trace names the row that failed, which the
// bare strings would not make clear.
void ExpectConversions(const std::vector<FromUtf8Case>& cases) {
    for (const FromUtf8Case& testCase : cases) {
        SCOPED_TRACE(testCase.what);
        EXPECT_EQ(FromUtf8(testCase.utf8), testCase.utf16);
    }
}

TEST(TextTest, Utf8BecomesUtf16) {
    // Ill-formed input gives one U+FFFD for each longest run that could still have begun a valid
    // sequence: E2 82 is such a run and gives one, while C0 can begin nothing, so C0 AF gives two.
    // Literals are split before letters like A and B because a hex escape would otherwise swallow
    // them as digits, and strings with an embedded null need the explicit length.
    ExpectConversions({
        {"empty", "", u""},
        {"ASCII", "Az09", u"Az09"},
        {"two bytes", "\xC3\xA9", u"\u00E9"},
        {"three bytes", "\xE2\x82\xAC", u"\u20AC"},
        {"four bytes: a surrogate pair", "\xF0\x9F\x98\x80", u"\U0001F600"},
        {"highest BMP point", "\xEF\xBF\xBF", u"\uFFFF"},
        {"highest point", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
        {"embedded null", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
        {"lone continuation byte", "\x80", u"\uFFFD"},
        {"two continuation bytes", "\x80\x80", u"\uFFFD\uFFFD"},
        {"continuation between letters", "A\x80" "B", u"A\uFFFDB"},
        {"cut off at the end", "\xE2\x82", u"\uFFFD"},
        {"cut off before a letter", "\xE2\x82" "A", u"\uFFFDA"},
        {"cut off four-byte form", "\xF0\x9F\x98", u"\uFFFD"},
        {"lead byte before a whole sequence", "\xC3\xC3\xA9", u"\uFFFD\u00E9"},
        {"overlong two-byte form", "\xC0\xAF", u"\uFFFD\uFFFD"},
        {"bytes never in UTF-8", "\xFE\xFF", u"\uFFFD\uFFFD"},
        {"beyond U+10FFFF (F5 lead)", "\xF5\x80\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"five-byte form", "\xF8\x88\x80\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
    });
}

// Where Wine 8's own conversion differs from the Unicode recommendation (it drops the letter after
// a cut-off lead byte, and replaces an invalid second byte together with its lead), ours follows
// the recommendation on every target, as Windows does.
TEST(TextTest, Utf8FollowsTheUnicodeRecommendationForMaximalSubparts) {
    // Some lead bytes narrow the range of the second byte: ED takes 80 to 9F, E0 takes A0 to BF
    // and F4 takes 80 to 8F. Outside that range the lead stands alone, and each continuation byte
    // after it is replaced by itself, so ED A0 80 gives three replacements.
    ExpectConversions({
        {"lead byte before a letter", "\xE2" "A", u"\uFFFDA"},
        {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
        {"overlong three-byte form", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
        {"beyond U+10FFFF (F4 lead)", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
    });
}

// Each unpaired surrogate becomes EF BF BD, the UTF-8 form of U+FFFD. A high surrogate must not
// consume a unit that cannot complete it: in D83D D83D DE00 the first is replaced and the second
// still pairs with DE00.
TEST(TextTest, Utf16BecomesUtf8) {
    const struct {
        std::string what;
        std::u16string utf16;
        std::string utf8;
    } cases[] = {
        {"empty", u"", ""},
        {"ASCII and more", u"A\u00E9\u20AC", "A\xC3\xA9\xE2\x82\xAC"},
        {"surrogate pair", u"\U0001F600", "\xF0\x9F\x98\x80"},
        {"embedded null", std::u16string(u"a\0b", 3), std::string("a\0b", 3)},
        {"high surrogate alone at the end", std::u16string(1, char16_t{0xD800}), "\xEF\xBF\xBD"},
        {"high surrogate before a letter", std::u16string{char16_t{0xD800}, u'a'}, "\xEF\xBF\xBD" "a"},
        {"low surrogate alone", std::u16string(1, char16_t{0xDC00}), "\xEF\xBF\xBD"},
        {"low before high", std::u16string{char16_t{0xDC00}, char16_t{0xD800}}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"high surrogate before a pair", std::u16string{char16_t{0xD83D}, char16_t{0xD83D}, char16_t{0xDE00}},
         "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.what);
        EXPECT_EQ(ToUtf8(testCase.utf16), testCase.utf8);
    }
}

TEST(TextTest, EveryCodePointRoundTrips) {
    std::u16string all;
    // Every point up to U+FFFF is taken except zero and the surrogates, then every 97th one, which
    // keeps the string short. The last point reached is U+10FFFA.
    for (char32_t point = 1; point < 0x110000; point += point < 0x10000 ? 1 : 97) {
        // Surrogates are no characters of their own; alone they would come back as U+FFFD and the
        // comparison would fail.
        if (point >= 0xD800 && point < 0xE000) continue;
        if (point < 0x10000) {
            all.push_back(static_cast<char16_t>(point));
        } else {
            // The offset above 0x10000 has 20 bits, the upper ten in the first unit and the lower
            // ten in the second. For U+1F600 the offset is 0xF600, which gives D83D and DE00.
            all.push_back(static_cast<char16_t>(0xD800 + ((point - 0x10000) >> 10)));
            all.push_back(static_cast<char16_t>(0xDC00 + ((point - 0x10000) & 0x3FF)));
        }
    }
    // One long string also runs the conversions across the borders between characters of different
    // encoded lengths.
    EXPECT_EQ(FromUtf8(ToUtf8(all)), all);
}

#ifdef _WIN32
// The wide forms the Win32 calls take are the same conversion with wchar_t units.
TEST(TextTest, WideStringsAreUtf16) {
    // The last 80 follows a complete four-byte sequence, so it is a stray byte and is replaced
    // without harming the pair before it.
    EXPECT_EQ(ToUtf16("A\xC3\xA9\xF0\x9F\x98\x80\x80"), L"A\u00E9\U0001F600\uFFFD");
    EXPECT_EQ(ToUtf8(std::wstring{L'A', wchar_t{0xD83D}, wchar_t{0xDE00}, wchar_t{0xDC00}}),
              "A\xF0\x9F\x98\x80\xEF\xBF\xBD");
}
#endif

TEST(TextTest, AsciiCaseFoldsOnlyTheLettersAToZ) {
    const struct {
        std::string what;
        std::string left;
        std::string right;
        bool equal;
    } cases[] = {
        {"letters in either case", "SourceDisksFiles.amd64", "SOURCEDISKSfiles.AMD64", true},
        {"empty", "", "", true},
        {"a longer text", "Strings", "StringsX", false},
        // Folding by setting bit 5 would pair these with the letters' neighbours.
        {"@ and `", "@", "`", false},
        {"[ and {", "[", "{", false},
        {"^ and ~", "^", "~", false},
        // A locale's case mapping would pair Latin-1 letters, or the bytes of UTF-8 ones.
        {"Latin-1 bytes", "\xE9", "\xC9", false},
        {"UTF-8 letters", "\xC3\xA9", "\xC3\x89", false},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.what);
        EXPECT_EQ(EqualsIgnoringAsciiCase(testCase.left, testCase.right), testCase.equal);
        // The swapped call shows that the order does not matter; a loop bounded by the left text
        // alone would call "Strings" and "StringsX" equal in one order.
        EXPECT_EQ(EqualsIgnoringAsciiCase(testCase.right, testCase.left), testCase.equal);
    }
    // The bytes of the two non-ASCII letters stay as they are, and so do @ and {, the neighbours
    // of the letter range, while z next to them folds.
    EXPECT_EQ(AsciiUppercase("stra\xC3\x9F" "e \xC3\xA9 @z{"), "STRA\xC3\x9F" "E \xC3\xA9 @Z{");
    EXPECT_EQ(AsciiLowercase("ROOT\\MEDIA\\\xC3\x89[0]"), "root\\media\\\xC3\x89[0]");
}

TEST(TextTest, PrefixAndSuffixIgnoreAsciiCase) {
    EXPECT_TRUE(StartsWithIgnoringAsciiCase("SourceDisksFiles.x86", "sourcedisksfiles."));
    // The text is shorter than the prefix, so the length has to be settled before any comparison.
    EXPECT_FALSE(StartsWithIgnoringAsciiCase("Source", "SourceDisksFiles"));
    EXPECT_TRUE(EndsWithIgnoringAsciiCase("DDInstall.NT.interfaces", ".Interfaces"));
    EXPECT_FALSE(EndsWithIgnoringAsciiCase("faces", ".Interfaces"));
    // Both strings have 11 characters, so the length cannot decide this one and the characters
    // have to.
    EXPECT_FALSE(EndsWithIgnoringAsciiCase("x.Interface", ".Interfaces"));
}

}  // namespace
}  // namespace vdm::platform
