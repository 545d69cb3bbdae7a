// The real launches with stand-in programs on PATH that record how they were run.
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/core/thread_start.h"
#include "tests/support/environment_scope.h"
#include "tests/support/file_text.h"
#include "tests/support/run_process.h"
#include "tests/support/temporary_folder.h"
#include "tests/support/wait_until.h"
#include "vdm/windowstools/system_helpers.h"

namespace vdm::windowstools {
namespace {

// Bounds the wait for a record, so that a launch that never happens fails the test instead of
// hanging it.
constexpr auto kHangGuard = std::chrono::seconds(60);

class LaunchTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directory(bin_);
        // The record's folder is open to the user a launch may drop to.
        std::filesystem::create_directory(records_);
        std::filesystem::permissions(records_, std::filesystem::perms::all);
        // Only the stand-ins: never the machine's own handlers.
        ASSERT_TRUE(environment_.Set("PATH", bin_.string()));
        ASSERT_TRUE(environment_.Set("VDM_TEST_RECORD", (records_ / "record").string()));
        // Cleared so that a test run itself started through pkexec or sudo does not launch as the
        // invoking user; the expected records name geteuid().
        ASSERT_TRUE(environment_.Set("PKEXEC_UID", std::nullopt));
        ASSERT_TRUE(environment_.Set("SUDO_UID", std::nullopt));
    }

    // A program `name` on PATH that writes its arguments (one a line), its user id and HOME to
    // the record, the last line written by a rename so that a reader sees all or nothing.
    void InstallRecorder(const std::string& name) const {
        const std::filesystem::path program = bin_ / name;
        std::ofstream(program) << "#!/bin/sh\n"
                                  "{ for a in \"$@\"; do printf '%s\\n' \"$a\"; done; /usr/bin/id -u; printf '%s\\n' \"$HOME\"; }"
                                  " > \"$VDM_TEST_RECORD.tmp\"\n"
                                  "/bin/mv \"$VDM_TEST_RECORD.tmp\" \"$VDM_TEST_RECORD\"\n";
        // Others need both rights: the launch may run as another user, and the shell must read a
        // script to run it.
        std::filesystem::permissions(program, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                                  std::filesystem::perms::group_exec |
                                                  std::filesystem::perms::others_read |
                                                  std::filesystem::perms::others_exec);
    }

    // Polls because a launch can return before its program has run. Existence is enough to start
    // reading, as the rename puts a finished file in place. On a timeout the returned text matches
    // no expected record, so the comparison fails with a readable reason.
    std::string Record() const {
        const std::filesystem::path record = records_ / "record";
        if (!test::WaitUntil([&] { return std::filesystem::exists(record); }, kHangGuard)) return "(never ran)";
        return test::FileText(record);
    }

    // Must stay declared before the two paths, whose initializers call folder_.Path().
    test::TemporaryFolder folder_;
    std::filesystem::path bin_ = folder_.Path() / "bin";
    std::filesystem::path records_ = folder_.Path() / "records";
    test::EnvironmentScope environment_;
};

// An unset HOME gives an empty string, which is also what the recorder's "$HOME" prints then.
std::string Home() {
    const char* home = std::getenv("HOME");
    return home != nullptr ? home : "";
}

// The address holds quotes, '&', ';' and '$(id)', which a shell on the way would split or expand.
// The record must show it unchanged on one line, followed by the unchanged user id and HOME.
TEST_F(LaunchTest, OpenUrlHandsTheAddressAsOneArgumentToTheDesktopHandler) {
    InstallRecorder("xdg-open");
    const std::string url = "http://127.0.0.1:42000/dev/ROOT#MEDIA#0000/?a=1&b='2';$(id)";
    ASSERT_TRUE(OpenUrl(url));
    EXPECT_EQ(Record(), url + "\n" + std::to_string(geteuid()) + "\n" + Home() + "\n");
}

TEST_F(LaunchTest, AnElevatedManagerOpensTheBrowserAsItsInvokingUser) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, as pkexec and sudo give";
    const passwd* nobody = getpwuid(test::kNobody);
    ASSERT_NE(nobody, nullptr);
    // Copied because getpwuid returns static storage that a later lookup may overwrite.
    const std::string home = nobody->pw_dir;
    for (const char* variable : {"PKEXEC_UID", "SUDO_UID"}) {
        test::EnvironmentScope elevated;
        ASSERT_TRUE(elevated.Set(variable, std::to_string(test::kNobody)));
        // Without this the second pass would find the first pass's record at once and compare
        // that.
        std::filesystem::remove(records_ / "record");
        InstallRecorder("xdg-open");
        ASSERT_TRUE(OpenUrl("https://example.org/"));
        EXPECT_EQ(Record(), "https://example.org/\n" + std::to_string(test::kNobody) + "\n" + home + "\n") << variable;
    }
}

// Each word of the journalctl command must arrive as an argument of its own after -e. With -t
// journalctl selects entries by identifier, and -f keeps it following new ones.
TEST_F(LaunchTest, TheEventViewerIsATerminalFollowingTheSourcesJournal) {
    InstallRecorder("x-terminal-emulator");
    ASSERT_TRUE(OpenEventViewer("QUORVANE.CL.drv"));
    EXPECT_EQ(Record(), "-e\njournalctl\n-t\nQUORVANE.CL.drv\n-f\n" + std::to_string(geteuid()) + "\n" + Home() + "\n");
}

TEST_F(LaunchTest, WithoutAHandlerOrTerminalTheCallerGetsAnErrorText) {
    const auto opened = OpenUrl("http://127.0.0.1/");
    ASSERT_FALSE(opened);
    EXPECT_NE(opened.error().find("http://127.0.0.1/"), std::string::npos) << opened.error();
    const auto viewer = OpenEventViewer("QUORVANE.CL.drv");
    ASSERT_FALSE(viewer);
    EXPECT_NE(viewer.error().find("QUORVANE.CL.drv"), std::string::npos) << viewer.error();
}

TEST_F(LaunchTest, RestartingAsAdministratorRunsThisProgramThroughPkexecWithTheDisplay) {
    InstallRecorder("pkexec");
    ASSERT_TRUE(environment_.Set("DISPLAY", ":7"));
    ASSERT_TRUE(environment_.Set("WAYLAND_DISPLAY", std::nullopt));
    ASSERT_TRUE(environment_.Set("XAUTHORITY", std::nullopt));
    ASSERT_TRUE(environment_.Set("XDG_RUNTIME_DIR", "/run/user/4242"));
    ASSERT_TRUE(environment_.Set("DBUS_SESSION_BUS_ADDRESS", std::nullopt));
    ASSERT_TRUE(StartApp("runas", "", true));
    // The program to restart is the running one, which here is the test binary.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    EXPECT_EQ(Record(), "env\nDISPLAY=:7\nXDG_RUNTIME_DIR=/run/user/4242\n" + self + "\n-t\n" +
                            std::to_string(geteuid()) + "\n" + Home() + "\n");
}

// The manager opens pages from its server's thread, which blocks the interrupt signals: the browser
// it starts must not inherit that, or it could not be asked to end.
TEST_F(LaunchTest, AProgramOpenedFromOneOfOurThreadsBlocksNoSignal) {
    const std::filesystem::path program = bin_ / "xdg-open";
    // Perl (essential on Debian) keeps the mask it was given; a shell would clear it.
    std::ofstream(program) << "#!/usr/bin/perl\n"
                              "open(my $in, '<', '/proc/self/status') or die;\n"
                              "my ($line) = grep { /^SigBlk:/ } <$in>;\n"
                              "open(my $out, '>', \"$ENV{VDM_TEST_RECORD}.tmp\") or die;\n"
                              "print $out $line; close($out);\n"
                              "rename(\"$ENV{VDM_TEST_RECORD}.tmp\", $ENV{VDM_TEST_RECORD}) or die;\n";
    // Owner rights suffice here, as this launch keeps the test's own user.
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    bool opened = false;
    // The lambda writes `opened` by reference, so the thread is joined before the value is read.
    platform::Thread([&] { opened = static_cast<bool>(OpenUrl("http://127.0.0.1:42000/")); }).Join();
    ASSERT_TRUE(opened);
    // The kernel prints the blocked set as a 64-bit mask in hex; sixteen zeros mean that no signal
    // is blocked.
    EXPECT_EQ(Record(), "SigBlk:\t0000000000000000\n");
}

}  // namespace
}  // namespace vdm::windowstools
