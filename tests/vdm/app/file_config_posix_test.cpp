// What only Linux has: the invoking user of an elevated manager, and a write that fails for root.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/run_process.h"
#include "tests/vdm/app/file_config_fixture.h"

namespace vdm::app::test {
namespace {

TEST_F(FileConfigTest, AWriteThatFailsKeepsTheOldFileWhole) {
    FileConfig config;
    ASSERT_TRUE(config.Initialize(product_));
    // The first save puts a complete file in place; its text is the reference for the comparison
    // after the failed save.
    ASSERT_TRUE(config.Save());
    const std::string old = Read(JsonFile());

    // Even root cannot write past the file-size limit: the new content fails half-way.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A write past the limit raises SIGXFSZ, which ends the process by default. Ignored, it
        // lets the write return an error that Save can report.
        signal(SIGXFSZ, SIG_IGN);
        // The JSON text is far longer than 16 bytes, so it cannot be written whole. The limit is
        // set in the child only, since the parent still has files to write.
        const rlimit limit{16, 16};
        setrlimit(RLIMIT_FSIZE, &limit);
        config.Main.Width = 1920;
        const auto saved = config.Save();
        // The child answers through its exit code: 0 only if Save failed with exactly this text.
        // _exit skips destructors and the fixture's TearDown, which would otherwise delete the
        // folder the parent still examines.
        _exit(!saved && saved.error() == "failed to save configuration" ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the save did not report its failure";
    EXPECT_EQ(Read(JsonFile()), old);
    // No temporary file is left beside it.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder_)) ++entries;
    EXPECT_EQ(entries, 1U);
}

TEST_F(FileConfigTest, AnElevatedManagerUsesAndLeavesTheFilesToItsInvokingUser) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, as pkexec and sudo give";
    for (const char* variable : {"PKEXEC_UID", "SUDO_UID"}) {
        vdm::test::EnvironmentScope elevated;
        ASSERT_TRUE(elevated.Set(variable, std::to_string(vdm::test::kNobody)));
        const std::filesystem::path userFolder = root_->Path() / "home" / "nobody" / ".config";
        const std::filesystem::path folder = userFolder / "TOLVIX" / product_;
        // Only an INI file lies in the invoking user's folder. Reading width 900 back therefore
        // proves that this folder was used, and the JSON file must come from Initialize itself.
        Write(folder / (product_ + ".ini"), "[main]\nwidth=900\n");
        chown(folder.c_str(), 0, 0);

        FileConfig config;
        ASSERT_TRUE(config.Initialize(product_)) << variable;
        EXPECT_EQ(config.FileName(), folder / (product_ + ".json")) << variable;
        EXPECT_EQ(config.Main.Width, 900) << variable;
        struct stat facts {};
        ASSERT_EQ(stat(config.FileName().c_str(), &facts), 0) << variable;
        EXPECT_EQ(facts.st_uid, vdm::test::kNobody) << variable;
        EXPECT_EQ(facts.st_gid, vdm::test::kNobody) << variable;
        // A folder that was there keeps its owner.
        ASSERT_EQ(stat(folder.c_str(), &facts), 0);
        EXPECT_EQ(facts.st_uid, 0U) << variable;
        // With the whole home gone, the next Initialize has to make every level again, which the
        // ownership checks below rely on.
        std::filesystem::remove_all(root_->Path() / "home" / "nobody");

        // Folders made for the user are the user's.
        FileConfig fresh;
        ASSERT_TRUE(fresh.Initialize(product_)) << variable;
        for (const auto& made : {userFolder, userFolder / "TOLVIX", folder}) {
            ASSERT_EQ(stat(made.c_str(), &facts), 0) << made;
            EXPECT_EQ(facts.st_uid, vdm::test::kNobody) << variable << " " << made;
        }
        std::filesystem::remove_all(root_->Path() / "home" / "nobody");
    }
}

TEST_F(FileConfigTest, RootAsInvokingUserOrAnUnknownUserChangesNothing) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    // Root itself, a number above the signed 32-bit range, digits followed by letters, and an
    // empty text. All must lead to the same file as no variable at all, since the fixture worked
    // out its folder with both variables cleared.
    for (const char* uid : {"0", "4000000000", "12ab", ""}) {
        vdm::test::EnvironmentScope elevated;
        ASSERT_TRUE(elevated.Set("SUDO_UID", std::string(uid)));
        FileConfig config;
        ASSERT_TRUE(config.Initialize(product_)) << uid;
        EXPECT_EQ(config.FileName(), JsonFile()) << uid;
    }
}

}  // namespace
}  // namespace vdm::app::test
