/*
 * Checks that one start of the program holds a named lock while later starts are told that another
 * has it. The table test covers how the two mode flags choose the lock name. The fixture tests
 * take the lock with Create and give it up with Release, watching the lock file in the folder that
 * platform::InstanceLockFolder reports. A unique lock name keeps them apart from other runs, and
 * outside Windows the runtime folder is their own as well.
 */
#include "vdm/app/single_instance.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "platform/desktop/instance_lock.h"
#include "tests/support/environment_scope.h"
#include "tests/support/temporary_folder.h"
#include "tests/support/unique_name.h"

namespace vdm::app {
namespace {

TEST(SingleInstance, LockNamePerMode) {
    struct Case {
        bool browser;
        bool trayDisabled;
        std::string_view name;
    };
    // With browser set, both values of trayDisabled give the same name; "admin" is appended just
    // when browser is false and trayDisabled is true.
    const Case cases[] = {
        {false, false, "tolvixquorvanecldrv"},
        {false, true, "tolvixquorvanecldrvadmin"},
        {true, false, "tolvixquorvanecldrvbrowser"},
        {true, true, "tolvixquorvanecldrvbrowser"},
    };
    for (const Case& c : cases) EXPECT_EQ(LockName(c.browser, c.trayDisabled), c.name) << c.browser << c.trayDisabled;
}

class SingleInstanceTest : public ::testing::Test {
protected:
    void SetUp() override {
#ifndef _WIN32
        // Set before the lock folder is asked for, so that the answer can follow it.
        ASSERT_TRUE(environment_.Set("XDG_RUNTIME_DIR", runtime_.Path().string()));
#endif
        const auto folder = platform::InstanceLockFolder();
        ASSERT_TRUE(folder);
        folder_ = *folder;
    }
    std::filesystem::path LockFile() const { return folder_ / (name_ + ".lock"); }

    // Members are destroyed in reverse order, so environment_ goes before the folder its variable
    // points into.
    vdm::test::TemporaryFolder runtime_;
    vdm::test::EnvironmentScope environment_;
    std::filesystem::path folder_;
    std::string name_ = "vdm-test-lock-" + vdm::test::UniqueName();
};

TEST_F(SingleInstanceTest, OneHolderUntilReleasedThenTheNextStartHoldsIt) {
    SingleInstance first;
    // value_or supplies the outcome the check does not want, so a Create that fails cannot pass
    // for the expected answer; further down the fallback is turned round for the same reason.
    ASSERT_EQ(first.Create(name_, "VDM test window", {}).value_or(InstanceStart::another), InstanceStart::first);
    EXPECT_TRUE(std::filesystem::exists(LockFile()));

    SingleInstance second;
    EXPECT_EQ(second.Create(name_, "VDM test window", {}).value_or(InstanceStart::first), InstanceStart::another);
    second.Release();  // holds nothing: changes nothing
    EXPECT_TRUE(std::filesystem::exists(LockFile()));

    first.Release();
    EXPECT_FALSE(std::filesystem::exists(LockFile()));
    first.Release();

    SingleInstance third;
    EXPECT_EQ(third.Create(name_, "VDM test window", {}).value_or(InstanceStart::another), InstanceStart::first);
}

TEST_F(SingleInstanceTest, ALockFileLeftBehindDoesNotBlock) {
    std::ofstream(LockFile()) << "left by an instance that crashed";
    SingleInstance instance;
    EXPECT_EQ(instance.Create(name_, "VDM test window", {}).value_or(InstanceStart::another), InstanceStart::first);
}

TEST_F(SingleInstanceTest, ModesRunSideBySide) {
    SingleInstance tray;
    SingleInstance admin;
    ASSERT_EQ(tray.Create(name_, "a", {}).value_or(InstanceStart::another), InstanceStart::first);
    // Another name is another lock, so this start is first too although tray still holds its own.
    EXPECT_EQ(admin.Create(name_ + "admin", "a - Administrator", {}).value_or(InstanceStart::another),
              InstanceStart::first);
}

}  // namespace
}  // namespace vdm::app
