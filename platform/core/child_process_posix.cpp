/*
 * Starts a program with posix_spawn, collects what it prints through two pipes and returns its
 * output with an exit code. The parent makes the pipes, queues the child's descriptor set-up as
 * spawn actions, spawns, then drops its own write ends so that reading can reach end-of-file. Both
 * pipes are drained before the child is reaped; waiting first could hang on a child blocked by a
 * full pipe. System failures come back as errno values mapped to the platform's error codes.
 */
#include "platform/core/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/core/unique_fd.h"
#include "platform/posix/signal_mask.h"

extern char** environ;

namespace vdm::platform {

namespace {

// Errno values without a case of their own collapse into kErrorGenFailure, so the original number
// is lost to the caller.
SystemError FromErrno(int number) {
    switch (number) {
        case ENOENT: return kErrorFileNotFound;
        case ENOTDIR: return kErrorPathNotFound;
        case EACCES:
        case EPERM: return kErrorAccessDenied;
        case ENOMEM: return kErrorNotEnoughMemory;
        case EMFILE:
        case ENFILE: return kErrorTooManyOpenFiles;
        case E2BIG: return kErrorFilenameExcedRange;
        default: return kErrorGenFailure;
    }
}

struct Pipe {
    UniqueFd read;
    UniqueFd write;
};

SystemResult<Pipe> MakePipe() {
    int ends[2];
    // Close-on-exec is set as the pipe is created, so a child that another thread spawns meanwhile
    // cannot keep an end open across its exec and delay end-of-file.
    if (pipe2(ends, O_CLOEXEC) != 0) return std::unexpected(FromErrno(errno));
    Pipe made;
    made.read.Reset(ends[0]);
    made.write.Reset(ends[1]);
    return made;
}

class SpawnActions {
public:
    SpawnActions() { posix_spawn_file_actions_init(&actions_); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_{};
};

// Reads both pipes at once until both close, so a child that fills one while we read the other
// cannot stall.
void ReadUntilClosed(Pipe& out, Pipe& err, ChildProcessOutcome& outcome) {
    while (out.read || err.read) {
        // poll skips a negative descriptor and reports no events for it, so a closed pipe keeps
        // its slot and the indexes still match `streams`.
        pollfd descriptors[2] = {{out.read ? out.read.Get() : -1, POLLIN, 0},
                                 {err.read ? err.read.Get() : -1, POLLIN, 0}};
        const int ready = poll(descriptors, 2, -1);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return;
        }
        const std::pair<Pipe*, std::string*> streams[2] = {{&out, &outcome.standardOutput},
                                                           {&err, &outcome.standardError}};
        for (int index = 0; index < 2; ++index) {
            // Any event leads to a read, not just POLLIN: a hang-up may arrive alone, and the
            // read's 0 is what closes that pipe.
            if (descriptors[index].fd < 0 || descriptors[index].revents == 0) continue;
            char buffer[4096];
            const ssize_t got = read(descriptors[index].fd, buffer, sizeof buffer);
            if (got > 0) {
                streams[index].second->append(buffer, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                streams[index].first->read.Reset();
            }
        }
    }
}

}  // namespace

SystemResult<ChildProcessOutcome> RunChildProcess(const std::filesystem::path& program,
                                                  const std::vector<std::string>& arguments,
                                                  const ChildProcessOptions& options) {
    auto out = MakePipe();
    if (!out) return std::unexpected(out.error());
    auto err = MakePipe();
    if (!err) return std::unexpected(err.error());

    SpawnActions actions;
    posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // The copies made by dup2 lack close-on-exec, so they survive into the program while the
    // original pipe ends close.
    posix_spawn_file_actions_adddup2(actions.get(), out->write.Get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(actions.get(), err->write.Get(), STDERR_FILENO);
    if (!options.workingFolder.empty()) {
        posix_spawn_file_actions_addchdir_np(actions.get(), options.workingFolder.c_str());
    }

    std::vector<std::string> argumentStrings;
    argumentStrings.push_back(program.filename().string());
    argumentStrings.insert(argumentStrings.end(), arguments.begin(), arguments.end());
    // These pointers refer into `argumentStrings`, which must not change until the spawn returns.
    std::vector<char*> argv;
    for (std::string& argument : argumentStrings) argv.push_back(argument.data());
    argv.push_back(nullptr);

    const SpawnAttributes attributes;
    pid_t child = -1;
    // posix_spawn (not posix_spawnp): the path is taken as it is, never searched for.
    const int spawnError = posix_spawn(&child, program.c_str(), actions.get(), attributes.get(), argv.data(), environ);
    if (spawnError != 0) return std::unexpected(FromErrno(spawnError));
    // End-of-file needs every write end closed; with ours open, the reading loop would never
    // finish.
    out->write.Reset();
    err->write.Reset();

    ChildProcessOutcome outcome;
    ReadUntilClosed(*out, *err, outcome);
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return std::unexpected(FromErrno(errno));
    }
    // A child killed by SIGKILL (9) yields 128 + 9 = 137, the same value as a plain exit with 137.
    if (WIFEXITED(status)) outcome.exitCode = WEXITSTATUS(status);
    else if (WIFSIGNALED(status)) outcome.exitCode = 128 + WTERMSIG(status);
    return outcome;
}

}  // namespace vdm::platform
