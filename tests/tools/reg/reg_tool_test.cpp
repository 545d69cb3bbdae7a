// vdm-reg, run as users run it: in the test's own registry (a system root of its own on Linux, a
// fresh key under HKCU on Windows).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/registry/registry.h"
#include "platform/core/system_error.h"
#include "platform/core/text.h"
#include "tests/platform/registry/registry_fixture.h"
#include "tests/support/run_process.h"

namespace vdm::test {
namespace {

using namespace platform;

// The tests prepare and inspect the registry through Key() and let vdm-reg work on the same key
// from a separate process. What the tool wrote is thus checked by reading the registry, not by the
// tool's own query alone.
class RegToolTest : public RegistryTest {
protected:
    struct Output {
        int exitCode;
        std::string out;
        std::string err;
    };

    // Line ends are normalized here, so every expected text in this file can use "\n" on both
    // platforms.
    Output Run(const std::vector<std::string>& arguments) {
        ProcessResult result = RunProcess(BuiltProgram("vdm-reg"), CommandLine("vdm-reg", arguments));
        return {result.exitCode, NormalizeNewlines(std::move(result.out)), NormalizeNewlines(std::move(result.err))};
    }

    // The test key as the tool takes it and as it prints it.
    std::string Path(const std::string& below = "") const {
        // With no argument the result has no trailing backslash; `below` may itself hold several
        // levels, as in "Sub\\Deep".
        return "HKCU\\" + KeyPath() + (below.empty() ? "" : "\\" + below);
    }
    std::string Shown(const std::string& below = "") const {
        return "HKEY_CURRENT_USER\\" + KeyPath() + (below.empty() ? "" : "\\" + below);
    }

    static constexpr const char* kDone = "The operation completed successfully.\n";
    // The same text serves a missing key and a missing value, for query as well as for delete.
    static constexpr const char* kNotFound =
        "ERROR: The system was unable to find the specified registry key or value.\n";
};

TEST_F(RegToolTest, AddsAndShowsEveryType) {
    // `input` is what is typed after /d, `stored` the exact bytes expected in the registry,
    // `shown` what query prints. In a list the typed separator is a backslash and a zero, two
    // characters: a\0b\0c is stored as three items, each with its null, plus the closing null that
    // Utf16Bytes adds. One separator at the end adds no item, so a\0 is shown as a. Numbers may be
    // decimal or hexadecimal, but are printed in lower-case hexadecimal; binary data is printed in
    // upper case.
    const struct {
        std::string type;
        std::string input;
        std::string shown;
        std::uint32_t storedType;
        std::vector<std::byte> stored;
    } cases[] = {
        {"REG_SZ", "hello world", "hello world", kRegSz, Utf16Bytes(u"hello world")},
        {"REG_SZ", "", "", kRegSz, Utf16Bytes(u"")},
        {"reg_sz", "\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9", kRegSz, Utf16Bytes(u"\u00E9t\u00E9")},
        {"REG_EXPAND_SZ", "%PATH%\\x", "%PATH%\\x", kRegExpandSz, Utf16Bytes(u"%PATH%\\x")},
        {"REG_MULTI_SZ", "a\\0b\\0c", "a\\0b\\0c", kRegMultiSz, Utf16Bytes(std::u16string(u"a\0b\0c\0", 6))},
        {"REG_MULTI_SZ", "a\\0", "a", kRegMultiSz, Utf16Bytes(std::u16string(u"a\0", 2))},
        {"REG_DWORD", "0x1f", "0x1f", kRegDword, DwordBytes(31)},
        {"REG_DWORD", "31", "0x1f", kRegDword, DwordBytes(31)},
        {"REG_DWORD", "4294967295", "0xffffffff", kRegDword, DwordBytes(0xFFFFFFFF)},
        {"REG_QWORD", "123456789012", "0x1cbe991a14", kRegQword, QwordBytes(123456789012ULL)},
        {"REG_QWORD", "0xFFFFFFFFFFFFFFFF", "0xffffffffffffffff", kRegQword, QwordBytes(~0ULL)},
        {"REG_BINARY", "00ff10AB", "00FF10AB", kRegBinary, RawBytes(std::string("\x00\xFF\x10\xAB", 4))},
        {"REG_BINARY", "", "", kRegBinary, {}},
        {"REG_NONE", "0102", "0102", kRegNone, RawBytes("\x01\x02")},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.type + " " + testCase.input);
        // Every case writes the same value, so /f is needed from the second one on; without it add
        // would refuse.
        const Output added = Run({"add", Path(), "/v", "Name", "/t", testCase.type, "/d", testCase.input, "/f"});
        ASSERT_EQ(added.exitCode, 0) << added.err;
        EXPECT_EQ(added.out, kDone);
        std::uint32_t type = 0;
        SystemError status = 0;
        EXPECT_EQ(QueryAll(Key(), "Name", type, status), testCase.stored);
        EXPECT_EQ(type, testCase.storedType);
        // Asking for "name" must find the value stored as "Name": value names are compared without
        // regard to case.
        const Output shown = Run({"query", Path(), "/v", "name"});
        EXPECT_EQ(shown.exitCode, 0) << shown.err;
        // The type may be typed in lower case ("reg_sz") but is printed in upper case, so the
        // expected text is converted first.
        const std::string typeName = platform::AsciiUppercase(testCase.type);
        // The name as asked for, as reg shows it.
        EXPECT_EQ(shown.out, "\n" + Shown() + "\n    name    " + typeName + "    " + testCase.shown + "\n\n");
    }
    // Without /t the data is text; without /d it is empty.
    ASSERT_EQ(Run({"add", Path(), "/v", "Plain", "/d", "x"}).exitCode, 0);
    ASSERT_EQ(Run({"add", Path(), "/v", "Empty"}).exitCode, 0);
    std::uint32_t type = 0;
    SystemError status = 0;
    EXPECT_EQ(QueryAll(Key(), "Plain", type, status), Utf16Bytes(u"x"));
    EXPECT_EQ(QueryAll(Key(), "Empty", type, status), Utf16Bytes(u""));
    // `type` holds what the last QueryAll reported, so this checks Empty: without /t the type is
    // REG_SZ even when no data was given.
    EXPECT_EQ(type, kRegSz);
}

// Builds one small tree and compares complete outputs, blank lines included, so any change in
// spacing or order fails here.
TEST_F(RegToolTest, QueryLayoutMatchesReg) {
    RegistryKey key;
    ASSERT_EQ(Key().SetValue("", kRegSz, Utf16Bytes(u"def")), kErrorSuccess);
    // Str is written before Dw, and Sub is created before Empty and Parent, so the sorted order in
    // the expected listings cannot come from the order of creation.
    ASSERT_EQ(Key().SetValue("Str", kRegSz, Utf16Bytes(u"hello")), kErrorSuccess);
    ASSERT_EQ(Key().SetValue("Dw", kRegDword, DwordBytes(0x1f)), kErrorSuccess);
    ASSERT_EQ(Key().SetValue("x", kRegSz, Utf16Bytes(u"top")), kErrorSuccess);
    ASSERT_EQ(Key().Create("Sub", kKeyAllAccess, key), kErrorSuccess);
    ASSERT_EQ(key.SetValue("x", kRegSz, Utf16Bytes(u"sub")), kErrorSuccess);
    ASSERT_EQ(Key().Create("Sub\\Deep", kKeyAllAccess, key), kErrorSuccess);
    ASSERT_EQ(key.SetValue("Bin", kRegBinary, RawBytes("\x01\xAB")), kErrorSuccess);
    ASSERT_EQ(Key().Create("Empty", kKeyAllAccess, key), kErrorSuccess);
    // Creating Parent\Child creates Parent on the way. Parent therefore has a subkey but no
    // values, which is the case that prints no heading of its own.
    ASSERT_EQ(Key().Create("Parent\\Child", kKeyAllAccess, key), kErrorSuccess);

    // A plain query prints the key's name only if it has values, then the full names of its direct
    // subkeys; Sub\Deep is missing from the listing of the top key. With /s each key gets its
    // heading, with or without values, followed by a blank line. A search for one value with /s
    // prints only the keys that have it: X is found in the top key and in Sub, which makes 2
    // matches. Asking for a default value that is not set is no error, unlike asking for a missing
    // named value.
    const struct {
        std::string what;
        std::vector<std::string> arguments;
        std::string expected;
    } cases[] = {
        {"key: values, then subkeys",
         {"query", Path()},
         "\n" + Shown() + "\n    (Default)    REG_SZ    def\n    Dw    REG_DWORD    0x1f\n    Str    REG_SZ    hello\n"
             "    x    REG_SZ    top\n\n" + Shown("Empty") + "\n" + Shown("Parent") + "\n" + Shown("Sub") + "\n"},
        {"a key with a value and a subkey",
         {"query", Path("Sub")},
         "\n" + Shown("Sub") + "\n    x    REG_SZ    sub\n\n" + Shown("Sub\\Deep") + "\n"},
        {"a key without values: its subkeys only", {"query", Path("Parent")}, "\n" + Shown("Parent\\Child") + "\n"},
        {"empty key", {"query", Path("Empty")}, "\n"},
        {"the whole tree",
         {"query", Path(), "/s"},
         "\n" + Shown() + "\n    (Default)    REG_SZ    def\n    Dw    REG_DWORD    0x1f\n    Str    REG_SZ    hello\n"
             "    x    REG_SZ    top\n\n" + Shown("Empty") + "\n\n" + Shown("Parent") + "\n\n" +
             Shown("Parent\\Child") + "\n\n" + Shown("Sub") + "\n    x    REG_SZ    sub\n\n" +
             Shown("Sub\\Deep") + "\n    Bin    REG_BINARY    01AB\n\n"},
        {"default value", {"query", Path(), "/ve"}, "\n" + Shown() + "\n    (Default)    REG_SZ    def\n\n"},
        {"default value not set", {"query", Path("Empty"), "/ve"},
         "\n" + Shown("Empty") + "\n    (Default)    REG_SZ    (value not set)\n\n"},
        {"a value through the tree",
         {"query", Path(), "/v", "X", "/s"},
         "\n" + Shown() + "\n    X    REG_SZ    top\n\n" + Shown("Sub") + "\n    X    REG_SZ    sub\n\n" +
             "End of search: 2 match(es) found.\n"},
        {"the path as typed, the hive by its full name",
         {"query", "hkey_current_user\\" + KeyPath() + "\\sub\\", "/v", "x"},
         "\nHKEY_CURRENT_USER\\" + KeyPath() + "\\sub\n    x    REG_SZ    sub\n\n"},
    };
    // The cases only read, so they can share one tree and run in any order.
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.what);
        const Output output = Run(testCase.arguments);
        EXPECT_EQ(output.exitCode, 0) << output.err;
        EXPECT_EQ(output.out, testCase.expected);
        EXPECT_EQ(output.err, "");
    }
}

// Lists written by other programs show every stored item, an empty one in the middle too, and
// the list's closing null or its last item's null may be missing.
TEST_F(RegToolTest, ShowsEveryItemOfAList) {
    // The rule behind `shown`: the list's closing null and the last item's null are taken off if
    // they are there, and each null left between items is printed as \0. For {"a", "", "b"} two
    // nulls remain between a and b, giving a\0\0b; for two empty items one separator remains,
    // giving \0. A list without items and a value without data both print nothing after the type.
    const struct {
        std::string what;
        std::vector<std::byte> stored;
        std::string shown;
    } cases[] = {
        {"an empty item in the middle", MultiUtf16Bytes({"a", "", "b"}), "a\\0\\0b"},
        {"an empty first item", MultiUtf16Bytes({"", "x"}), "\\0x"},
        {"an empty last item", MultiUtf16Bytes({"a", ""}), "a\\0"},
        {"two empty items", MultiUtf16Bytes({"", ""}), "\\0"},
        {"no closing null", Utf16Bytes(std::u16string(u"a\0b", 3)), "a\\0b"},
        {"no null at all", Utf16Bytes(std::u16string(u"a\0b", 3), false), "a\\0b"},
        {"an empty list", MultiUtf16Bytes({}), ""},
        {"no data", {}, ""},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.what);
        // Written through the registry directly, because add refuses lists with an empty item and
        // always stores the closing nulls. Each write replaces the previous case's data, so
        // nothing has to be cleared in between.
        ASSERT_EQ(Key().SetValue("List", kRegMultiSz, testCase.stored), kErrorSuccess);
        const Output shown = Run({"query", Path(), "/v", "List"});
        EXPECT_EQ(shown.exitCode, 0) << shown.err;
        EXPECT_EQ(shown.out, "\n" + Shown() + "\n    List    REG_MULTI_SZ    " + testCase.shown + "\n\n");
    }
}

// The steps build on each other: each one starts from what the previous one left, so their order
// matters.
TEST_F(RegToolTest, DeletesValuesAndKeys) {
    RegistryKey sub;
    ASSERT_EQ(Key().Create("Sub\\Deep", kKeyAllAccess, sub), kErrorSuccess);
    // The empty name is the key's default value, the one that /ve addresses.
    for (const char* name : {"", "a", "b"}) ASSERT_EQ(Key().SetValue(name, kRegDword, DwordBytes(1)), kErrorSuccess);

    // "A" removes the value stored as "a"; the other two have to stay.
    EXPECT_EQ(Run({"delete", Path(), "/v", "A", "/f"}).out, kDone);
    EXPECT_EQ(ValueNames(Key()), (std::vector<std::string>{"", "b"}));
    EXPECT_EQ(Run({"delete", Path(), "/ve", "/f"}).out, kDone);
    EXPECT_EQ(ValueNames(Key()), std::vector<std::string>{"b"});
    // Only b is left at this point; c is added so that /va has more than one value to remove.
    ASSERT_EQ(Key().SetValue("c", kRegDword, DwordBytes(1)), kErrorSuccess);
    EXPECT_EQ(Run({"delete", Path(), "/va", "/f"}).out, kDone);
    EXPECT_TRUE(ValueNames(Key()).empty());
    EXPECT_EQ(SubKeyNames(Key()), std::vector<std::string>{"Sub"}) << "/va leaves the subkeys";
    // Sub still contains Deep, so this also shows that a key is deleted together with everything
    // below it. The name is typed in another case than it was created.
    EXPECT_EQ(Run({"delete", Path("SUB"), "/f"}).out, kDone);
    EXPECT_TRUE(SubKeyNames(Key()).empty());
}

// The tool never asks a question, so a call that would destroy something without /f has to fail
// and leave the registry as it was.
TEST_F(RegToolTest, RefusesToOverwriteOrDeleteWithoutForce) {
    ASSERT_EQ(Key().SetValue("Kept", kRegSz, Utf16Bytes(u"old")), kErrorSuccess);
    RegistryKey sub;
    ASSERT_EQ(Key().Create("Sub", kKeyAllAccess, sub), kErrorSuccess);
    // Each call would succeed with /f added, so the refusal comes from the missing switch alone.
    // The messages repeat the value name as typed ("kept", though it is stored as "Kept") but give
    // keys with the full hive name.
    const struct {
        std::vector<std::string> arguments;
        std::string error;
    } cases[] = {
        {{"add", Path(), "/v", "kept", "/d", "new"},
         "ERROR: Value kept exists. Use /f to overwrite it (vdm-reg does not ask).\n"},
        {{"delete", Path(), "/v", "Kept"},
         "ERROR: Deleting the registry value Kept needs /f (vdm-reg does not ask).\n"},
        {{"delete", Path(), "/va"},
         "ERROR: Deleting all values under the registry key " + Shown() + " needs /f (vdm-reg does not ask).\n"},
        {{"delete", Path("Sub")},
         "ERROR: Deleting the registry key " + Shown("Sub") + " needs /f (vdm-reg does not ask).\n"},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.arguments.front());
        const Output output = Run(testCase.arguments);
        EXPECT_EQ(output.exitCode, 1);
        EXPECT_EQ(output.err, testCase.error);
        EXPECT_EQ(output.out, "");
    }
    // Checked after all the refusals: neither the value's data nor the subkey may have been
    // touched by any of them.
    std::uint32_t type = 0;
    SystemError status = 0;
    EXPECT_EQ(QueryAll(Key(), "Kept", type, status), Utf16Bytes(u"old"));
    EXPECT_EQ(SubKeyNames(Key()), std::vector<std::string>{"Sub"});
    // A new value needs no /f.
    EXPECT_EQ(Run({"add", Path(), "/v", "New", "/d", "x"}).exitCode, 0);
}

TEST_F(RegToolTest, ErrorsSayWhatIsWrong) {
    // The hint names the operation whose usage applies. If no known operation was given, it falls
    // back to the general "vdm-reg /?".
    const std::string syntaxQuery = "ERROR: Invalid syntax.\nType \"vdm-reg query /?\" for usage.\n";
    const std::string syntaxAdd = "ERROR: Invalid syntax.\nType \"vdm-reg add /?\" for usage.\n";
    const std::string badKey = "ERROR: Invalid key name.\nType \"vdm-reg query /?\" for usage.\n";
    // Three kinds of failure: something that does not exist, a key name that cannot be valid, and
    // a command line that breaks the syntax. A path starting with two backslashes names another
    // machine and is refused as a key name, as is an empty name between two backslashes. Switches
    // are checked per operation: /s is valid for query but not for add, /f for add but not for
    // query.
    const struct {
        std::string what;
        std::vector<std::string> arguments;
        std::string error;
    } cases[] = {
        {"missing key", {"query", Path("Missing")}, kNotFound},
        {"missing value", {"query", Path(), "/v", "Missing"}, kNotFound},
        {"missing key to delete", {"delete", Path("Missing"), "/f"}, kNotFound},
        {"missing value to delete", {"delete", Path(), "/v", "Missing", "/f"}, kNotFound},
        {"unknown hive", {"query", "HKZZ\\Software"}, badKey},
        {"another machine", {"query", "\\\\machine\\HKLM\\Software"}, badKey},
        {"empty name in the path", {"query", "HKCU\\Software\\\\x"}, badKey},
        {"no operation", {}, "ERROR: Invalid syntax.\nType \"vdm-reg /?\" for usage.\n"},
        {"unknown operation", {"copy", Path()}, "ERROR: Invalid syntax.\nType \"vdm-reg /?\" for usage.\n"},
        {"no key", {"query"}, syntaxQuery},
        {"/v without a name", {"query", Path(), "/v"}, syntaxQuery},
        {"/v and /ve", {"query", Path(), "/v", "a", "/ve"}, syntaxQuery},
        {"unknown switch", {"query", Path(), "/x"}, syntaxQuery},
        {"/f on query", {"query", Path(), "/f"}, syntaxQuery},
        {"/s on add", {"add", Path(), "/s"}, syntaxAdd},
        {"twice /d", {"add", Path(), "/d", "a", "/d", "b"}, syntaxAdd},
        {"unknown type", {"add", Path(), "/v", "a", "/t", "REG_FOO", "/d", "1"},
         "ERROR: Invalid value type 'REG_FOO' for /t.\n"},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.what);
        const Output output = Run(testCase.arguments);
        EXPECT_EQ(output.exitCode, 1);
        EXPECT_EQ(output.err, testCase.error);
    }
    // Data that does not fit its type.
    const struct {
        // Each entry breaks one rule. 4294967296 is 2^32 and 18446744073709551616 is 2^64, each
        // one more than its type holds; "0x" has no digits; "abc" has an odd number of hexadecimal
        // digits and "0g" a character that is none. The lists contain an empty item, which typed
        // data may not have: one separator at the end is accepted, as in a\0, but not a second
        // one.
        std::string type;
        std::string data;
    } badData[] = {{"REG_DWORD", "xyz"},   {"REG_DWORD", "4294967296"}, {"REG_DWORD", "-1"},
                   {"REG_DWORD", "0x"},    {"REG_QWORD", "18446744073709551616"}, {"REG_BINARY", "abc"},
                   {"REG_BINARY", "0g"},   {"REG_MULTI_SZ", "a\\0\\0b"},        {"REG_MULTI_SZ", "\\0a"},
                   {"REG_MULTI_SZ", "a\\0\\0"}, {"REG_MULTI_SZ", "\\0"}};
    for (const auto& testCase : badData) {
        SCOPED_TRACE(testCase.type + " " + testCase.data);
        // With /f the value's existence can play no part, so a refusal must be due to the data.
        const Output output = Run({"add", Path(), "/v", "a", "/t", testCase.type, "/d", testCase.data, "/f"});
        EXPECT_EQ(output.exitCode, 1);
        // Only the start of the message is fixed here; the text after the type name may differ
        // from type to type.
        EXPECT_TRUE(output.err.starts_with("ERROR: Invalid data '" + testCase.data + "' for " + testCase.type))
            << output.err;
    }
    // Covers the failed add calls of both tables: data is checked before anything is stored, so
    // not even an empty value named a is left behind.
    EXPECT_TRUE(ValueNames(Key()).empty()) << "nothing was written";
}

// Help goes to standard output with exit code 0, whether /? stands alone, after an operation or
// after a key. The help for add starts with the line for query too.
TEST_F(RegToolTest, HelpIsNoError) {
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"/?"}, std::vector<std::string>{"query", "/?"},
          std::vector<std::string>{"add", Path(), "/?"}}) {
        const Output output = Run(arguments);
        EXPECT_EQ(output.exitCode, 0);
        EXPECT_TRUE(output.out.starts_with("vdm-reg query KEY")) << output.out;
    }
}

}  // namespace
}  // namespace vdm::test
