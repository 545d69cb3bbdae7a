/*
 * Checks how a process finds its own program file, how the reason for a failed system call is
 * read, and how the owning wrappers for system descriptors behave. The ownership tests are written
 * once against Owner and Native, which stand for a Win32 handle or a POSIX file descriptor, with
 * small helpers to open, probe and close one. Each case runs on two fresh descriptors, and asking
 * the system afterwards which are still open shows what the owner closed.
 */
#include "platform/core/process.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <filesystem>
#include <functional>
#include <utility>

#include "platform/core/environment.h"
#include "platform/core/unique_fd.h"
#include "platform/core/unique_handle.h"

namespace vdm::platform {
namespace {

TEST(ProcessTest, ExecutablePathNamesTheRunningTestProgram) {
    const std::filesystem::path path = ExecutablePath();
    EXPECT_TRUE(path.is_absolute()) << path;
    // stem() drops the extension, so the same name matches with and without .exe; renaming the
    // test program means changing it here too.
    EXPECT_EQ(path.stem(), "vdm_platform_tests");
    EXPECT_TRUE(std::filesystem::is_regular_file(path)) << path;
}

TEST(ProcessTest, LastSystemErrorTellsWhyACallFailed) {
    // The '=' makes the name invalid. The error is read straight afterwards, because another
    // system call in between could replace it.
    ASSERT_FALSE(SetEnv("VDM=INVALID", "value"));
#ifdef _WIN32
    EXPECT_EQ(LastSystemError(), 87);  // ERROR_INVALID_PARAMETER
#else
    EXPECT_EQ(LastSystemError(), EINVAL);
#endif
}

// The owner of this target's descriptors, and how the test opens one and looks whether it is
// still open.
#ifdef _WIN32
using Owner = UniqueHandle;
using Native = HANDLE;
// Unnamed, so each call creates a separate event object with a handle of its own.
Native OpenOne() { return CreateEventW(nullptr, TRUE, FALSE, nullptr); }
bool IsOpen(Native handle) {
    DWORD flags = 0;
    return GetHandleInformation(handle, &flags) != FALSE;
}
void CloseNative(Native handle) { CloseHandle(handle); }
#else
using Owner = UniqueFd;
using Native = int;
Native OpenOne() { return open("/dev/null", O_RDONLY | O_CLOEXEC); }
// F_GETFD changes nothing and fails on a number that is not open, which makes it a plain probe.
bool IsOpen(Native fd) { return fcntl(fd, F_GETFD) != -1; }
void CloseNative(Native fd) { close(fd); }
#endif

// Each case gets two open descriptors; afterwards each is open exactly when the case left it to
// the test (which then closes it).
TEST(OwnerTest, ClosesWhatItOwnsOnceAndNothingElse) {
    const struct {
        const char* what;
        std::function<void(Native first, Native second)> steps;
        bool firstOpen;
        bool secondOpen;
    } cases[] = {
        {"going out of scope", [](Native first, Native) { const Owner owner(first); }, false, true},
        {"release hands it over",
         [](Native first, Native) {
             Owner owner(first);
             // After Release the owner is empty and its destructor closes nothing, so both
             // descriptors are left for the test to close.
             EXPECT_EQ(owner.Release(), first);
             EXPECT_FALSE(owner);
         },
         true, true},
        {"reset closes the old one at once",
         [](Native first, Native second) {
             Owner owner(first);
             // The first descriptor is closed inside Reset, the second only when the owner goes
             // out of scope, hence false for both afterwards.
             owner.Reset(second);
             EXPECT_FALSE(IsOpen(first));
             EXPECT_EQ(owner.Get(), second);
         },
         false, false},
        {"move construction leaves the source empty",
         [](Native first, Native) {
             Owner source(first);
             const Owner target(std::move(source));
             // Had the source kept its value, both destructors would close the same descriptor.
             EXPECT_FALSE(source);
             EXPECT_EQ(target.Get(), first);
         },
         false, true},
        {"move assignment closes what the target held",
         [](Native first, Native second) {
             Owner source(first);
             Owner target(second);
             // The target gives up its old descriptor during the assignment, not at the end of the
             // scope, and then holds the first one.
             target = std::move(source);
             EXPECT_FALSE(IsOpen(second));
             EXPECT_EQ(target.Get(), first);
         },
         false, false},
        {"assignment to itself keeps it open",
         [](Native first, Native) {
             Owner owner(first);
             // The reference avoids a literal self-move, which compilers warn about. An assignment
             // that closed its own descriptor before taking over the source's would fail here.
             Owner& same = owner;
             owner = std::move(same);
             EXPECT_TRUE(IsOpen(first));
         },
         false, true},
        {"close reports once",
         [](Native first, Native) {
             Owner owner(first);
             EXPECT_TRUE(owner.Close());
             EXPECT_FALSE(IsOpen(first));
             // The first Close emptied the owner, so the second has nothing to close and says so
             // with false.
             EXPECT_FALSE(owner.Close());
         },
         false, true},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.what);
        // Both are opened before the steps run, and the steps open nothing, so a number closed
        // there is not handed out again and IsOpen answers for the original descriptor.
        const Native first = OpenOne();
        const Native second = OpenOne();
        ASSERT_TRUE(IsOpen(first) && IsOpen(second));
        testCase.steps(first, second);
        EXPECT_EQ(IsOpen(first), testCase.firstOpen);
        EXPECT_EQ(IsOpen(second), testCase.secondOpen);
        // Only what the case left open is closed here, so nothing leaks into the next case and
        // nothing is closed twice.
        if (IsOpen(first)) CloseNative(first);
        if (IsOpen(second)) CloseNative(second);
    }
}

TEST(OwnerTest, AFailedOpenIsNothingOwned) {
#ifdef _WIN32
    // Win32 reports a failed open with either value, depending on the call.
    EXPECT_FALSE(UniqueHandle(INVALID_HANDLE_VALUE));
    // The null handle counts as empty just like INVALID_HANDLE_VALUE, so the owner tests false for
    // both.
    EXPECT_FALSE(UniqueHandle(nullptr));
    EXPECT_FALSE(UniqueHandle(INVALID_HANDLE_VALUE).Close());
#else
    EXPECT_FALSE(UniqueFd(-1));
    // Closing an empty owner reports false, the same answer as a second Close.
    EXPECT_FALSE(UniqueFd(-1).Close());
#endif
}

}  // namespace
}  // namespace vdm::platform
