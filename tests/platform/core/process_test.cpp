#include "platform/core/process.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "platform/core/environment.h"

namespace vdm::platform {
namespace {

TEST(ProcessTest, ExecutablePathNamesTheRunningTestProgram) {
    const std::filesystem::path path = ExecutablePath();
    EXPECT_TRUE(path.is_absolute()) << path;
    EXPECT_EQ(path.stem(), "vdm_platform_tests");
    EXPECT_TRUE(std::filesystem::is_regular_file(path)) << path;
}

TEST(ProcessTest, LastSystemErrorTellsWhyACallFailed) {
    ASSERT_FALSE(SetEnv("VDM=INVALID", "value"));
#ifdef _WIN32
    EXPECT_EQ(LastSystemError(), 87);  // ERROR_INVALID_PARAMETER
#else
    EXPECT_EQ(LastSystemError(), EINVAL);
#endif
}

}  // namespace
}  // namespace vdm::platform
