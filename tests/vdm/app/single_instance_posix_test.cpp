// The Linux lock: flock held for the run, the come-forward socket, the private fallback folder.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

#include "platform/desktop/instance_lock.h"
#include "tests/support/environment_scope.h"
#include "tests/support/run_process.h"
#include "tests/support/temporary_folder.h"
#include "tests/support/unique_name.h"
#include "vdm/app/single_instance.h"

namespace vdm::app {
namespace {

// Upper limit for waiting on a callback, so that a lost request fails the test instead of blocking
// it for good.
constexpr auto kHangGuard = std::chrono::seconds(60);

// Gives a default error on success, so a folder that was accepted does not compare equal to the
// expected refusal.
platform::SystemError LockFolderError() {
    const auto folder = platform::InstanceLockFolder();
    return folder ? platform::SystemError() : folder.error();
}

// Reads one byte, or 0 at the end of the pipe.
char ReadByte(int fd) {
    char byte = 0;
    // Only a read interrupted by a signal is repeated. At the end of the pipe read returns 0 and
    // leaves the byte at its initial 0.
    while (read(fd, &byte, 1) < 0 && errno == EINTR) {
    }
    return byte;
}

// Gives each test its own runtime folder and lock name, so that its lock and socket files can be
// found under runtime_ and do not meet those of a running manager. Forked children inherit both.
class InstanceLockPosixTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(environment_.Set("XDG_RUNTIME_DIR", runtime_.Path().string())); }

    // A child process that takes the lock once `go` ends, tells its outcome ('F' first, 'A'
    // another, 'E' error) and then waits until `hold` ends (or it is killed). `closeInChild`: the
    // write ends of those pipes, which the child must not keep open.
    pid_t StartHolder(int go, int report, int hold, std::initializer_list<int> closeInChild) const {
        const pid_t child = fork();
        if (child != 0) return child;
        // A pipe ends only when all its write ends are closed. A child that kept its inherited
        // copy of the `hold` write end would wait for itself forever.
        for (const int fd : closeInChild) close(fd);
        // A negative `go` means there is no starting signal to wait for.
        if (go >= 0) ReadByte(go);
        SingleInstance instance;
        const auto started = instance.Create(name_, "title", {});
        const char outcome = !started ? 'E' : *started == InstanceStart::first ? 'F' : 'A';
        [[maybe_unused]] const ssize_t written = write(report, &outcome, 1);
        ReadByte(hold);
        // _exit runs no destructors, so the instance is not released in the normal way: the kernel
        // drops the lock with the process, and the files stay behind.
        _exit(0);
    }

    vdm::test::TemporaryFolder runtime_;
    vdm::test::EnvironmentScope environment_;
    std::string name_ = "vdm-test-lock-" + vdm::test::UniqueName();
};

TEST_F(InstanceLockPosixTest, TheLockOfAKilledInstanceDoesNotBlock) {
    int report[2];
    int hold[2];
    ASSERT_EQ(pipe(report), 0);
    ASSERT_EQ(pipe(hold), 0);
    const pid_t holder = StartHolder(-1, report[1], hold[0], {hold[1]});
    ASSERT_GT(holder, 0);
    // Waiting for the report makes sure the child holds the lock before the next start tries it.
    ASSERT_EQ(ReadByte(report[0]), 'F');
    {
        SingleInstance blocked;
        // The fallback is the opposite of the expected outcome, so an error from Create fails the
        // check too. The other tests use value_or in the same way.
        EXPECT_EQ(blocked.Create(name_, "title", {}).value_or(InstanceStart::first), InstanceStart::another);
    }
    // SIGKILL cannot be caught, so the holder gets no chance to clean up. Once waitpid returns,
    // its descriptors are closed and its flock is gone.
    kill(holder, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(holder, &status, 0), holder);
    for (const int fd : {report[0], report[1], hold[0], hold[1]}) close(fd);
    EXPECT_TRUE(std::filesystem::exists(runtime_.Path() / (name_ + ".lock")));
    EXPECT_TRUE(std::filesystem::exists(runtime_.Path() / (name_ + ".sock")));

    // Its files are still there; the lock and the socket are taken over.
    std::promise<void> asked;
    SingleInstance next;
    ASSERT_EQ(next.Create(name_, "title", [&] { asked.set_value(); }).value_or(InstanceStart::another),
              InstanceStart::first);
    // This start has to reach the new holder through a socket made in place of the dead one; the
    // promise shows that the callback ran.
    SingleInstance second;
    EXPECT_EQ(second.Create(name_, "title", {}).value_or(InstanceStart::first), InstanceStart::another);
    EXPECT_EQ(asked.get_future().wait_for(kHangGuard), std::future_status::ready);
}

TEST_F(InstanceLockPosixTest, RacingStartsLeaveExactlyOneHolder) {
    constexpr int kRounds = 15;
    constexpr int kStarts = 4;
    for (int round = 0; round < kRounds; ++round) {
        // `go` releases the starts together, `report` collects one letter from each child, and
        // `hold` keeps them all alive until every outcome is in.
        int go[2];
        int report[2];
        int hold[2];
        ASSERT_EQ(pipe(go), 0);
        ASSERT_EQ(pipe(report), 0);
        ASSERT_EQ(pipe(hold), 0);
        std::vector<pid_t> children;
        // The children inherit the write ends of `go` and `hold` and must close them, or neither
        // pipe would end when the parent closes its own copy.
        for (int i = 0; i < kStarts; ++i) children.push_back(StartHolder(go[0], report[1], hold[0], {go[1], hold[1]}));
        close(go[1]);  // all start at once
        std::string outcomes;
        // The letters arrive in any order, so they are counted rather than compared: four starts
        // must give one 'F' and three 'A'.
        for (int i = 0; i < kStarts; ++i) outcomes += ReadByte(report[0]);
        // Must come after all reports. If the winner ended earlier, a slower start could rightly
        // become first as well, and the count of 'F' would be 2.
        close(hold[1]);  // all end
        for (const pid_t child : children) waitpid(child, nullptr, 0);
        for (const int fd : {go[0], report[0], report[1], hold[0]}) close(fd);
        EXPECT_EQ(std::count(outcomes.begin(), outcomes.end(), 'F'), 1) << "round " << round << ": " << outcomes;
        EXPECT_EQ(std::count(outcomes.begin(), outcomes.end(), 'A'), kStarts - 1) << "round " << round << ": " << outcomes;
    }
}

// Holders that end while others start: whoever opened the file before its holder deleted it must
// not count as holding it beside a start that makes the file anew.
TEST_F(InstanceLockPosixTest, StartsRacingWithEndingHoldersNeverMakeTwoHolders) {
    constexpr int kProcesses = 3;
    constexpr int kTurns = 600;
    // Lies beside the lock file and exists only while a child is between taking and releasing the
    // lock.
    const std::filesystem::path marker = runtime_.Path() / "holder";
    std::vector<pid_t> children;
    for (int i = 0; i < kProcesses; ++i) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child != 0) {
            children.push_back(child);
            continue;
        }
        int overlaps = 0;
        // The header has no increment: a turn counts only once the lock was taken, and a failed
        // attempt is repeated at once. Each child thus holds the lock 600 times, 1800 holds in
        // all.
        for (int turn = 0; turn < kTurns;) {
            auto lock = platform::InstanceLock::Acquire(runtime_.Path(), name_, {});
            if (!lock) continue;
            ++turn;
            // Only a holder makes the marker; one that finds it there met another holder.
            const int made = open(marker.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
            // O_CREAT with O_EXCL checks and creates in one step, so two holders at the same time
            // cannot both succeed in making the marker.
            if (made < 0) {
                ++overlaps;
            } else {
                close(made);
                // The marker has to go before the lock is released; otherwise the next holder
                // would find it and count an overlap that never happened.
                unlink(marker.c_str());
            }
            (*lock)->Release();
        }
        // Ends the child here, so that it neither forks more children nor runs the parent's checks
        // and teardown. The overlaps reach the parent as the exit code.
        _exit(overlaps == 0 ? 0 : 1);
    }
    for (const pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "two holders at once";
    }
}

TEST_F(InstanceLockPosixTest, TheSecondStartsRequestReachesTheHoldersCallbackEachTime) {
    // Declared before the holder, so that they are destroyed after it and the callback never
    // refers to variables that are gone.
    std::mutex mutex;
    std::condition_variable changed;
    int requests = 0;
    SingleInstance holder;
    ASSERT_EQ(holder
                  .Create(name_, "title",
                          [&] {
                              // The count changes under the mutex that the waiting side holds
                              // while it tests the predicate, so no wake-up falls between its test
                              // and its wait.
                              const std::lock_guard lock(mutex);
                              ++requests;
                              changed.notify_all();
                          })
                  .value_or(InstanceStart::another),
              InstanceStart::first);
    struct stat facts {};
    ASSERT_EQ(stat((runtime_.Path() / (name_ + ".sock")).c_str(), &facts), 0);
    // The mask leaves the permission bits: read and write for the owner, nothing for the group or
    // others.
    EXPECT_EQ(facts.st_mode & 0777, 0600U);
    ASSERT_EQ(stat((runtime_.Path() / (name_ + ".lock")).c_str(), &facts), 0);
    EXPECT_EQ(facts.st_mode & 0777, 0600U);

    for (int start = 1; start <= 3; ++start) {
        SingleInstance second;
        EXPECT_EQ(second.Create(name_, "title", {}).value_or(InstanceStart::first), InstanceStart::another);
        std::unique_lock lock(mutex);
        // The predicate is tested before waiting, so a callback that ran before this line is not
        // missed.
        EXPECT_TRUE(changed.wait_for(lock, kHangGuard, [&] { return requests == start; })) << start;
    }
    // Once released, nobody answers.
    holder.Release();
    // Release takes the socket file away, and a later request gets a "not found" error instead of
    // seeming to succeed.
    EXPECT_FALSE(std::filesystem::exists(runtime_.Path() / (name_ + ".sock")));
    EXPECT_EQ(platform::AskInstanceToComeForward(runtime_.Path(), name_, "title"), platform::kErrorNotFound);
}

TEST_F(InstanceLockPosixTest, AClientThatSaysNothingOrSomethingElseDoesNotHoldTheAnswersUp) {
    std::promise<void> asked;
    SingleInstance holder;
    ASSERT_EQ(holder.Create(name_, "title", [&] { asked.set_value(); }).value_or(InstanceStart::another),
              InstanceStart::first);
    const std::string socketPath = (runtime_.Path() / (name_ + ".sock")).string();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path is a fixed array. The strict comparison leaves room for the terminating zero that
    // the copy below includes.
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    std::vector<int> clients;
    // The first client connects and stays silent, the second sends another word, and the third
    // adds text after its first line. None of them may trigger the callback.
    for (const char* message : {"", "show\n", "come-forward\nextra"}) {
        // SOCK_SEQPACKET keeps message boundaries, so what one send passes arrives as one message.
        const int client = socket(AF_UNIX, SOCK_SEQPACKET, 0);
        ASSERT_GE(client, 0);
        ASSERT_EQ(connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        if (*message != 0) {
            // MSG_NOSIGNAL turns a connection closed by the holder into an error return; a SIGPIPE
            // would end the whole test program.
            ASSERT_GT(send(client, message, std::strlen(message), MSG_NOSIGNAL), 0);
        }
        // The connections stay open until the end, so the silent client is still there when the
        // real request arrives.
        clients.push_back(client);
    }
    SingleInstance second;
    EXPECT_EQ(second.Create(name_, "title", {}).value_or(InstanceStart::first), InstanceStart::another);
    // Only the real request was answered (a second call of the callback would throw).
    EXPECT_EQ(asked.get_future().wait_for(kHangGuard), std::future_status::ready);
    for (const int client : clients) close(client);
}

TEST_F(InstanceLockPosixTest, ALinkInPlaceOfTheLockFileIsNotFollowed) {
    const std::filesystem::path target = runtime_.Path() / "target";
    // The link points to a name that does not exist. Opening the lock file through it with
    // creation would make "target", so its absence shows that the link was not followed.
    std::filesystem::create_symlink(target, runtime_.Path() / (name_ + ".lock"));
    SingleInstance instance;
    const auto started = instance.Create(name_, "title", {});
    EXPECT_FALSE(started) << "a link was taken as the lock";
    EXPECT_FALSE(std::filesystem::exists(target));
}

TEST(InstanceLockFolder, WithoutARuntimeFolderAPrivateFolderOfTheUsersOwn) {
    const vdm::test::TemporaryFolder temporary;
    vdm::test::EnvironmentScope environment;
    ASSERT_TRUE(environment.Set("XDG_RUNTIME_DIR", std::nullopt));
    ASSERT_TRUE(environment.Set("TMPDIR", temporary.Path().string()));
    // The user's number is part of the name, so user 1000 gets "vdm-1000" and users who share a
    // temporary folder do not collide.
    const std::filesystem::path expected = temporary.Path() / ("vdm-" + std::to_string(geteuid()));

    const auto folder = platform::InstanceLockFolder();
    ASSERT_TRUE(folder) << folder.error().text();
    EXPECT_EQ(*folder, expected);
    struct stat facts {};
    // lstat looks at the entry itself; stat would follow a link and report the folder behind it.
    ASSERT_EQ(lstat(expected.c_str(), &facts), 0);
    EXPECT_TRUE(S_ISDIR(facts.st_mode));
    // The wider mask also covers the set-user, set-group and sticky bits, none of which may be
    // set.
    EXPECT_EQ(facts.st_mode & 07777, 0700U);
    EXPECT_EQ(facts.st_uid, geteuid());

    SingleInstance instance;
    ASSERT_EQ(instance.Create("vdm-test-lock", "title", {}).value_or(InstanceStart::another), InstanceStart::first);
    EXPECT_TRUE(std::filesystem::exists(expected / "vdm-test-lock.lock"));
    // Releasing first makes sure that the refusal further down comes from the folder and not from
    // a lock still held.
    instance.Release();

    // A folder others may enter, or a link in its place, is refused, never used.
    chmod(expected.c_str(), 0755);
    EXPECT_EQ(LockFolderError(), platform::kErrorAccessDenied);
    EXPECT_FALSE(instance.Create("vdm-test-lock", "title", {}));
    std::filesystem::remove_all(expected);
    const std::filesystem::path elsewhere = temporary.Path() / "elsewhere";
    std::filesystem::create_directory(elsewhere);
    // The target gets the very mode a good folder has, so the link itself is the only ground left
    // for the refusal.
    chmod(elsewhere.c_str(), 0700);
    std::filesystem::create_directory_symlink(elsewhere, expected);
    EXPECT_EQ(LockFolderError(), platform::kErrorAccessDenied);
    // Removes the link and not the folder it points to, which frees the name for the next case.
    std::filesystem::remove(expected);
    if (geteuid() == 0) {
        // Another user's folder at the name.
        std::filesystem::create_directory(expected);
        chmod(expected.c_str(), 0700);
        // Only root may give a folder away, hence the check above. The mode is already 0700, which
        // leaves the owner as the only difference.
        ASSERT_EQ(chown(expected.c_str(), vdm::test::kNobody, vdm::test::kNobody), 0);
        EXPECT_EQ(LockFolderError(), platform::kErrorAccessDenied);
    }
}

}  // namespace
}  // namespace vdm::app
