// vdm-reg over damaged value files of the Linux stand-in: a damaged value is never skipped in
// silence. Queries show what they can, name each damaged value on an error line and exit 1; the
// value still counts as there for add without /f, and delete removes it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/core/system_error.h"
#include "platform/registry/registry.h"
#include "tests/platform/registry/registry_fixture.h"
#include "tests/support/run_process.h"
#include "tests/support/stored_value_file.h"

namespace vdm::test {
namespace {

using namespace platform;

// Each test writes sound values through Key(), flips a bit in their files, then runs vdm-reg as a
// process of its own, so the tool meets the damage when it reads the stored files.
class RegToolDamageTest : public RegistryTest {
protected:
    ProcessResult Run(const std::vector<std::string>& arguments) {
        return RunProcess(BuiltProgram("vdm-reg"), CommandLine("vdm-reg", arguments));
    }
    std::string Path(const std::string& below = "") const {
        return "HKCU\\" + KeyPath() + (below.empty() ? "" : "\\" + below);
    }
    // The tool is given the short hive name but prints the long one, so expected output is built
    // from this and arguments from Path.
    std::string Shown(const std::string& below = "") const {
        return "HKEY_CURRENT_USER\\" + KeyPath() + (below.empty() ? "" : "\\" + below);
    }
    // Pass `name` as the tool will print it: the spelling typed after /v for a single value
    // ("broken"), the stored spelling in a listing ("Broken"), and "(Default)" for the value with
    // the empty name.
    std::string Damaged(const std::string& name, const std::string& below = "") const {
        return "ERROR: The value " + name + " of " + Shown(below) + " is damaged; its data cannot be read.\n";
    }
};

TEST_F(RegToolDamageTest, QueriesNameEveryDamagedValueAndFail) {
    RegistryKey sub;
    ASSERT_EQ(Key().SetValue("Good", kRegSz, Utf16Bytes(u"fine")), kErrorSuccess);
    ASSERT_EQ(Key().SetValue("Broken", kRegSz, Utf16Bytes(u"lost")), kErrorSuccess);
    ASSERT_EQ(Key().SetValue("", kRegDword, DwordBytes(1)), kErrorSuccess);
    ASSERT_EQ(Key().Create("Sub", kKeyAllAccess, sub), kErrorSuccess);
    ASSERT_EQ(sub.SetValue("Broken", kRegDword, DwordBytes(2)), kErrorSuccess);
    // The damage comes after all the writes, because writing a value again replaces its damaged
    // data, as the /f case of the next test shows.
    FlipLastBit(StoredValueFile(RegistryHive::currentUser, KeyPath(), "Broken"));
    FlipLastBit(StoredValueFile(RegistryHive::currentUser, KeyPath() + "\\Sub", "Broken"));
    FlipLastBit(StoredValueFile(RegistryHive::currentUser, KeyPath(), ""));

    // Only what a query reads is reported. The plain key query names two damaged values, since Sub
    // is merely listed; /s enters Sub and names a third. In both, Good is still printed and a
    // damaged value leaves no line in the normal output.
    const struct {
        std::string what;
        std::vector<std::string> arguments;
        std::string out;
        std::string err;
    } cases[] = {
        {"one value", {"query", Path(), "/v", "broken"}, "", Damaged("broken")},
        {"the default value", {"query", Path(), "/ve"}, "", Damaged("(Default)")},
        {"the key",
         {"query", Path()},
         "\n" + Shown() + "\n    Good    REG_SZ    fine\n\n" + Shown("Sub") + "\n",
         Damaged("(Default)") + Damaged("Broken")},
        {"the tree",
         {"query", Path(), "/s"},
         "\n" + Shown() + "\n    Good    REG_SZ    fine\n\n" + Shown("Sub") + "\n\n",
         Damaged("(Default)") + Damaged("Broken") + Damaged("Broken", "Sub")},
        {"a value through the tree",
         {"query", Path(), "/v", "Broken", "/s"},
         "\nEnd of search: 0 match(es) found.\n",
         Damaged("Broken") + Damaged("Broken", "Sub")},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.what);
        const ProcessResult result = Run(testCase.arguments);
        // Exit code 1 holds even where part of the output was printed, so a script cannot take a
        // partial listing for a complete one.
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(NormalizeNewlines(result.out), testCase.out);
        EXPECT_EQ(NormalizeNewlines(result.err), testCase.err);
    }
}

TEST_F(RegToolDamageTest, DamagedValuesAreReplacedOnlyWithForceAndDeleted) {
    for (const char* name : {"A", "B", "C"}) ASSERT_EQ(Key().SetValue(name, kRegSz, Utf16Bytes(u"x")), kErrorSuccess);
    for (const char* name : {"A", "B", "C"}) FlipLastBit(StoredValueFile(RegistryHive::currentUser, KeyPath(), name));

    // A's data is unreadable at this point, yet the name is taken, so add has to refuse just as it
    // does for a sound value.
    ProcessResult result = Run({"add", Path(), "/v", "A", "/d", "new"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(NormalizeNewlines(result.err), "ERROR: Value A exists. Use /f to overwrite it (vdm-reg does not ask).\n");
    result = Run({"add", Path(), "/v", "A", "/d", "new", "/f"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    std::uint32_t type = 0;
    SystemError status = 0;
    // Reading A back in full shows that /f replaced the damaged data.
    EXPECT_EQ(QueryAll(Key(), "A", type, status), Utf16Bytes(u"new"));

    result = Run({"delete", Path(), "/v", "B", "/f"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    // C is still damaged here and is listed all the same: listing names does not depend on
    // readable data.
    EXPECT_EQ(ValueNames(Key()), (std::vector<std::string>{"A", "C"}));
    // One sound value (A, rewritten above) and one damaged value (C) are left, so /va is tried on
    // a mix of both.
    result = Run({"delete", Path(), "/va", "/f"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_TRUE(ValueNames(Key()).empty()) << "/va removes damaged values too";
}

}  // namespace
}  // namespace vdm::test
