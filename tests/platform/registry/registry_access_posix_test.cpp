// Access rights of the Linux stand-in come from file modes: HKLM is root's (folders 0755, value
// files 0644), so another user reads it and cannot change it; HKCU belongs to its user. The
// unprivileged side runs vdm-reg as the user "nobody".
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/registry/registry.h"
#include "platform/core/system_error.h"
#include "tests/platform/registry/registry_fixture.h"
#include "tests/support/run_process.h"

namespace vdm::test {
namespace {

using namespace platform;

class RegistryAccessTest : public RegistryTest {
protected:
    void SetUp() override {
        RegistryTest::SetUp();
        if (geteuid() != 0) GTEST_SKIP() << "needs root: HKLM is root's, and the other user is made by setpriv";
        if (!std::filesystem::exists("/usr/bin/setpriv")) GTEST_SKIP() << "needs setpriv to run as another user";
    }

    // vdm-reg run as "nobody" in the test's system root.
    static ProcessResult RunAsNobody(const std::vector<std::string>& arguments) {
        return test::RunAsNobody(BuiltProgram("vdm-reg"), arguments);
    }
};

TEST_F(RegistryAccessTest, OnlyRootChangesTheMachineHive) {
    const RegistryKey machine = RegistryKey::Root(RegistryHive::localMachine);
    RegistryKey key;
    ASSERT_EQ(machine.Create("Software\\VdmTests\\Machine", kKeyAllAccess, key), kErrorSuccess);
    ASSERT_EQ(key.SetValue("Setting", kRegSz, Utf16Bytes(u"root's")), kErrorSuccess);

    const std::filesystem::path folder = Root() / "var/lib/vdm/registry/HKLM/Software/VdmTests/Machine";
    struct stat info{};
    ASSERT_EQ(stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0755u);
    EXPECT_EQ(info.st_uid, 0u);
    ASSERT_EQ(stat((folder / "=Setting").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u);

    const std::string path = "HKLM\\Software\\VdmTests\\Machine";
    const ProcessResult read = RunAsNobody({"query", path, "/v", "Setting"});
    EXPECT_EQ(read.exitCode, 0) << read.err;
    EXPECT_NE(read.out.find("Setting    REG_SZ    root's"), std::string::npos) << read.out;

    const std::vector<std::vector<std::string>> writes = {
        {"add", path, "/v", "Setting", "/d", "nobody's", "/f"},
        {"add", path, "/v", "Other", "/d", "nobody's"},
        {"add", path + "\\Sub", "/f"},
        {"delete", path, "/v", "Setting", "/f"},
        {"delete", path, "/va", "/f"},
        {"delete", path, "/f"},
    };
    for (const std::vector<std::string>& write : writes) {
        SCOPED_TRACE(write.front() + " " + write.back());
        const ProcessResult result = RunAsNobody(write);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.err, "ERROR: Access is denied.\n");
    }
    std::uint32_t type = 0;
    SystemError status = 0;
    EXPECT_EQ(QueryAll(key, "Setting", type, status), Utf16Bytes(u"root's"));
    EXPECT_EQ(SubKeyNames(key), std::vector<std::string>{});
}

TEST_F(RegistryAccessTest, EachUserOwnsTheirCurrentUserHive) {
    // The user's home in the test root, as an administrator would have made it.
    const std::filesystem::path home = Root() / "home" / "nobody";
    std::filesystem::create_directories(home);
    ASSERT_EQ(chown(home.c_str(), kNobody, kNobody), 0);

    const ProcessResult added = RunAsNobody({"add", "HKCU\\Software\\Mine", "/v", "Mine", "/d", "yes", "/f"});
    ASSERT_EQ(added.exitCode, 0) << added.err;
    struct stat info{};
    ASSERT_EQ(stat((home / ".config/vdm/registry/HKCU/Software/Mine/=Mine").c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, kNobody);
    ASSERT_EQ(stat((home / ".config/vdm/registry/HKCU").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u) << "nobody else looks into it";
    // Root's own HKCU is another one.
    RegistryKey mine;
    EXPECT_EQ(RegistryKey::Root(RegistryHive::currentUser).Open("Software\\Mine", kKeyRead, mine), kErrorFileNotFound);
}

}  // namespace
}  // namespace vdm::test
