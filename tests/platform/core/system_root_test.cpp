// Where the system keeps its files: everything on Linux hangs off VDM_SYSROOT.
#include "platform/core/system_root.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "tests/support/environment_scope.h"
#include "tests/support/temporary_folder.h"

#ifndef _WIN32
#include <pwd.h>
#include <unistd.h>
#endif

namespace vdm::platform {
namespace {

#ifndef _WIN32

// Sets (or removes) environment variables for one test and puts them back afterwards.
class SystemRootTest : public ::testing::Test {
protected:
    // No value removes the variable, while an empty string sets it to empty; the tests below use
    // both. A failed assertion here leaves only this helper, so the test body runs on with the
    // failure recorded.
    void Set(const std::string& name, const std::optional<std::string>& value) {
        ASSERT_TRUE(environment_.Set(name, value));
    }

    // The name comes from the account of the effective user, not from an environment variable. An
    // account without a passwd entry, as in some containers, is named by its number, such as
    // "1000".
    static std::string UserName() {
        const passwd* entry = getpwuid(geteuid());
        return entry != nullptr ? entry->pw_name : std::to_string(geteuid());
    }

private:
    vdm::test::EnvironmentScope environment_;
};

// All rows run in one process, so a root remembered from the first call would fail at the third
// row, where "/" has to become "/tmp/vdm-root".
TEST_F(SystemRootTest, RootComesFromTheEnvironmentOnEveryCall) {
    const struct {
        std::optional<std::string> root;
        std::string expected;
    } cases[] = {{std::nullopt, "/"}, {"", "/"}, {"/tmp/vdm-root", "/tmp/vdm-root"}, {"/other", "/other"}};
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.root.value_or("(unset)"));
        Set("VDM_SYSROOT", testCase.root);
        EXPECT_EQ(SystemRoot(), testCase.expected);
        // Joining through path adds a separator only where one is missing: "/" gives "/var/lib"
        // and "/other" gives "/other/var/lib".
        EXPECT_EQ(CommonAppDataFolder(), std::filesystem::path(testCase.expected) / "var/lib");
    }
}

// The rows go down in precedence. The first sets all three variables and expects the root to win;
// the next ones drop the root, then spoil or remove XDG_CONFIG_HOME until HOME decides.
TEST_F(SystemRootTest, UserConfigFolderFollowsTheRootOrTheUsersSettings) {
    const struct {
        std::string what;
        std::optional<std::string> root;
        std::optional<std::string> configHome;
        std::optional<std::string> home;
        std::string expected;
    } cases[] = {
        {"root set: the root's home of the user", "/r", "/xdg", "/home/me", "/r/home/" + UserName() + "/.config"},
        {"XDG_CONFIG_HOME", std::nullopt, "/xdg", "/home/me", "/xdg"},
        {"relative XDG_CONFIG_HOME is ignored", std::nullopt, "xdg", "/home/me", "/home/me/.config"},
        {"empty XDG_CONFIG_HOME is ignored", std::nullopt, "", "/home/me", "/home/me/.config"},
        {"HOME", std::nullopt, std::nullopt, "/home/me", "/home/me/.config"},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.what);
        // Each row sets or removes all three variables, so neither the previous row nor the
        // environment the tests were started in can decide the result.
        Set("VDM_SYSROOT", testCase.root);
        Set("XDG_CONFIG_HOME", testCase.configHome);
        Set("HOME", testCase.home);
        EXPECT_EQ(UserConfigFolder(), testCase.expected);
    }
}

// A fresh empty root is a system: its standard folders are there at first use, as Windows always
// has its own; a root that does not exist is not made up.
TEST_F(SystemRootTest, AnExistingRootHasItsStandardFolders) {
    const vdm::test::TemporaryFolder fresh("vdm-fresh-root");
    // The parent exists and is writable, so creating this folder would succeed if SystemRoot
    // tried; its absence at the end shows that it did not.
    const std::filesystem::path missing = fresh.Path() / "not-there";
    Set("VDM_SYSROOT", fresh.Path().string());
    EXPECT_EQ(SystemRoot(), fresh.Path());
    for (const char* folder : {"var/lib", "var/log", "run"}) {
        EXPECT_TRUE(std::filesystem::is_directory(fresh.Path() / folder)) << folder;
    }
    EXPECT_TRUE(std::filesystem::is_directory(CommonAppDataFolder()));

    Set("VDM_SYSROOT", missing.string());
    EXPECT_EQ(SystemRoot(), missing);
    EXPECT_FALSE(std::filesystem::exists(missing));
}

#else

TEST(SystemRootTest, WindowsFoldersAreTheSystems) {
    const std::wstring root = SystemRoot().wstring();
    // A drive root such as "C:\" has three characters. The letter is left open, since Windows may
    // be installed on another drive, and the size is asserted first because substr(1) throws on an
    // empty string.
    ASSERT_EQ(root.size(), 3u);
    EXPECT_EQ(root.substr(1), L":\\");
    EXPECT_TRUE(std::filesystem::is_directory(CommonAppDataFolder()));
    EXPECT_TRUE(std::filesystem::is_directory(UserConfigFolder()));
    EXPECT_NE(CommonAppDataFolder(), UserConfigFolder());
}

#endif

}  // namespace
}  // namespace vdm::platform
