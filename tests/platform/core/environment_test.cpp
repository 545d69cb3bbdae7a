/*
 * Checks that variables set through the platform layer read back exactly, reach the C runtime and
 * are inherited by a child process. The tests change the environment of the test process itself,
 * which they share, so the fixture removes their variables after each one. Malformed names and
 * values must be refused without storing anything. The last test sets variables here, adds
 * overrides for one child and compares what that child prints with one expected line per variable.
 */
#include "platform/core/environment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "tests/support/run_process.h"

namespace vdm::platform {
namespace {

const std::string kUtf8Value = "\xC3\xA9\xE2\x9C\x93";  // "é✓": two and three bytes in UTF-8

class EnvironmentTest : public testing::Test {
protected:
    // Runs even when an ASSERT has left the test early, so no value leaks into the next test; the
    // round trip below starts by requiring VDM_ENV_TEST to be unset. Names a test never set do no
    // harm, since removing a missing variable succeeds.
    void TearDown() override {
        for (const char* name : {"VDM_ENV_TEST", "VDM_ENV_INHERITED", "VDM_ENV_REMOVED", "VDM_ENV_CASE"}) {
            UnsetEnv(name);
        }
    }
};

TEST_F(EnvironmentTest, SetGetUnsetRoundTrip) {
    ASSERT_EQ(GetEnv("VDM_ENV_TEST"), std::nullopt);

    ASSERT_TRUE(SetEnv("VDM_ENV_TEST", kUtf8Value));
    EXPECT_EQ(GetEnv("VDM_ENV_TEST"), kUtf8Value);

    ASSERT_TRUE(SetEnv("VDM_ENV_TEST", "replaced"));
    EXPECT_EQ(GetEnv("VDM_ENV_TEST"), "replaced");

    // An empty value is a value, not a removal.
    ASSERT_TRUE(SetEnv("VDM_ENV_TEST", ""));
    EXPECT_EQ(GetEnv("VDM_ENV_TEST"), "");

    ASSERT_TRUE(UnsetEnv("VDM_ENV_TEST"));
    EXPECT_EQ(GetEnv("VDM_ENV_TEST"), std::nullopt);
    EXPECT_TRUE(UnsetEnv("VDM_ENV_TEST")) << "removing a missing variable is not an error";
}

TEST_F(EnvironmentTest, LongValueComesBackWhole) {
    // Long enough to show up a read through a small fixed buffer, which would cut the value or
    // fail.
    const std::string value(5000, 'v');
    ASSERT_TRUE(SetEnv("VDM_ENV_TEST", value));
    EXPECT_EQ(GetEnv("VDM_ENV_TEST"), value);
}

// Other modules (libraries included) read the C runtime's copy through getenv.
TEST_F(EnvironmentTest, CRuntimeSeesTheChanges) {
    ASSERT_TRUE(SetEnv("VDM_ENV_TEST", "seen"));
    // The pointer refers to the runtime's own storage and may not outlive a change to the
    // variable, so the text is compared before UnsetEnv and getenv is called afresh afterwards.
    const char* value = std::getenv("VDM_ENV_TEST");
    ASSERT_NE(value, nullptr);
    EXPECT_STREQ(value, "seen");

    ASSERT_TRUE(UnsetEnv("VDM_ENV_TEST"));
    EXPECT_EQ(std::getenv("VDM_ENV_TEST"), nullptr);
}

TEST_F(EnvironmentTest, InvalidNamesAreRefused) {
    // The explicit length 7 (3 + 1 + 3) keeps the NUL inside the third name; without it the string
    // would end at "VDM", which is a valid name.
    for (const std::string& name : {std::string(), std::string("VDM=ENV"), std::string("VDM\0ENV", 7)}) {
        SCOPED_TRACE(testing::PrintToString(name));
        EXPECT_FALSE(SetEnv(name, "value"));
        EXPECT_EQ(GetEnv(name), std::nullopt);
        EXPECT_FALSE(UnsetEnv(name));
    }
    EXPECT_FALSE(SetEnv("VDM_ENV_TEST", std::string("cut\0off", 7))) << "a value with a NUL cannot be stored whole";
    // A refused value leaves nothing behind, not even the part before the NUL, "cut".
    EXPECT_EQ(GetEnv("VDM_ENV_TEST"), std::nullopt);
}

// expectedLine is what the child prints for the variable: NAME=value, or NAME unset when it has
// none.
struct EnvironmentCase {
    std::string name;
    std::string variable;
    std::string expectedLine;
};

// The child starts from this process's environment, with the overrides of RunProcess on top.
TEST_F(EnvironmentTest, ChildProcessSeesTheEnvironmentItWasGiven) {
    ASSERT_TRUE(SetEnv("VDM_ENV_INHERITED", "from parent"));
    ASSERT_TRUE(SetEnv("VDM_ENV_REMOVED", "from parent"));
    ASSERT_TRUE(SetEnv("VDM_ENV_CASE", "from parent"));
    test::ProcessOptions options;
    // An override with a value sets the variable for the child, while nullopt removes the one it
    // would have inherited.
    options.environment["VDM_ENV_TEST"] = kUtf8Value;
    options.environment["VDM_ENV_REMOVED"] = std::nullopt;
    options.environment["vdm_env_case"] = "overridden";

    const EnvironmentCase cases[] = {
        {"set by the override", "VDM_ENV_TEST", "VDM_ENV_TEST=" + kUtf8Value},
        {"inherited", "VDM_ENV_INHERITED", "VDM_ENV_INHERITED=from parent"},
        {"removed by the override", "VDM_ENV_REMOVED", "VDM_ENV_REMOVED unset"},
#ifdef _WIN32
        // Names differing only in case are one variable on Windows.
        {"overridden in another case", "VDM_ENV_CASE", "VDM_ENV_CASE=overridden"},
#else
        {"other case is another variable", "VDM_ENV_CASE", "VDM_ENV_CASE=from parent"},
#endif
    };
    // RunProcess takes the whole argument vector, so the program's name comes first.
    std::vector<std::string> arguments = {"vdm_test_child"};
    std::string expected;
    // Arguments and expected lines grow in the same order, so a single child run answers for each
    // case and its output can be compared as one text.
    for (const EnvironmentCase& testCase : cases) {
        arguments.insert(arguments.end(), {"env", testCase.variable});
        expected += testCase.expectedLine + "\n";
    }
    const test::ProcessResult result = test::RunProcess(test::BuiltProgram("vdm_test_child"), arguments, options);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(test::NormalizeNewlines(result.out), expected);
    EXPECT_EQ(GetEnv("VDM_ENV_TEST"), std::nullopt) << "the overrides are the child's alone";
}

}  // namespace
}  // namespace vdm::platform
