/*
 * Starts programs with posix_spawn and, in RunProcess, collects what they print through two pipes.
 * The parent drops its write ends after the spawn, reads until both streams close and then reaps
 * the child. One deadline, taken at the start, covers both reading and waiting. A timeout or the
 * awaited text leads to a kill, followed by a last wait. StartLoggedProcess sends the output to a
 * file instead and leaves the waiting to its caller.
 */
#include "tests/support/run_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "platform/core/unique_fd.h"

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace vdm::test {

namespace {

// Reads errno, so call it before anything else can change that.
[[noreturn]] void Fail(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

struct Pipe {
    platform::UniqueFd read;
    platform::UniqueFd write;
    Pipe() {
        int ends[2];
        // Close-on-exec keeps these descriptors out of started programs; the copies that dup2
        // makes as descriptors 1 and 2 lack the flag and survive the exec.
        if (pipe2(ends, O_CLOEXEC) != 0) Fail("pipe2");
        read.Reset(ends[0]);
        write.Reset(ends[1]);
    }
};

// The current environment with the overrides applied, as "NAME=value" strings.
std::vector<std::string> ChildEnvironment(const ProcessOptions& options) {
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const std::string name = text.substr(0, text.find('='));
        // Overridden names are skipped here and added below if they have a value, so the old value
        // never stands beside the new one.
        if (!options.environment.contains(name)) entries.push_back(text);
    }
    for (const auto& [name, value] : options.environment) {
        if (value) entries.push_back(name + "=" + *value);
    }
    return entries;
}

// The pointers lead into `strings`, which must stay alive and unchanged until the spawn returns.
// The closing null marks the end of the array for exec.
std::vector<char*> PointerArray(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (std::string& text : strings) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Ties the init and destroy calls to a scope, so the actions are also released when a failed spawn
// throws.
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

int ExitCode(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // Signal 9 gives 137.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

// Drains both pipes until they close, the deadline passes or standard output holds `stopText`;
// reading both at once means a child that fills one pipe while we wait on the other cannot stall.
// false on time-out or stop.
bool ReadUntilClosed(Pipe& out, Pipe& err, ProcessResult& result, std::chrono::steady_clock::time_point deadline,
                     const std::string& stopText) {
    while (out.read || err.read) {
        // Searching all the text collected so far also finds a match split over two reads, such as
        // "rea" and then "dy".
        if (!stopText.empty() && result.out.find(stopText) != std::string::npos) return false;
        pollfd descriptors[2] = {{out.read.Get(), POLLIN, 0}, {err.read.Get(), POLLIN, 0}};
        const auto remaining =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (remaining.count() <= 0) return false;
        // The cap of 1000 ms keeps the value within int, however long the timeout is.
        const int ready = poll(descriptors, 2, static_cast<int>(std::min<long long>(remaining.count(), 1000)));
        if (ready < 0 && errno != EINTR) Fail("poll");
        // Zero means the wait ran out, a negative value that a signal interrupted it; both go back
        // to check the deadline.
        if (ready <= 0) continue;
        const std::pair<Pipe*, std::string*> streams[2] = {{&out, &result.out}, {&err, &result.err}};
        for (int index = 0; index < 2; ++index) {
            // Any event leads to a read, not just POLLIN: a closed write end may report only
            // POLLHUP, and the read then returns 0.
            if (descriptors[index].revents == 0) continue;
            char buffer[4096];
            const ssize_t got = read(descriptors[index].fd, buffer, sizeof buffer);
            if (got > 0) {
                streams[index].second->append(buffer, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                streams[index].first->read.Reset();  // a closed descriptor in poll is ignored (-1)
            }
        }
    }
    return true;
}

}  // namespace

ProcessResult RunProcess(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                         const ProcessOptions& options) {
    const auto deadline = std::chrono::steady_clock::now() + options.timeout;
    Pipe out;
    Pipe err;

    SpawnActions actions;
    posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(actions.get(), out.write.Get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(actions.get(), err.write.Get(), STDERR_FILENO);
    if (!options.workingDirectory.empty()) {
        // The folder changes in the child before the exec, so a relative `program` is looked up
        // from there.
        posix_spawn_file_actions_addchdir_np(actions.get(), options.workingDirectory.c_str());
    }

    std::vector<std::string> argumentStrings = arguments;
    // The child gets an argument 0 even when the caller passes no arguments.
    if (argumentStrings.empty()) argumentStrings.push_back(program.string());
    std::vector<std::string> environmentStrings = ChildEnvironment(options);
    std::vector<char*> argv = PointerArray(argumentStrings);
    std::vector<char*> envp = PointerArray(environmentStrings);

    pid_t child = -1;
    const int spawnError = posix_spawn(&child, program.c_str(), actions.get(), nullptr, argv.data(), envp.data());
    // posix_spawn returns its error number and need not set errno, so Fail() would not fit here.
    if (spawnError != 0) {
        throw std::system_error(spawnError, std::generic_category(), "posix_spawn " + program.string());
    }
    // While the parent held its own write ends, the pipes would never report end of file.
    out.write.Reset();
    err.write.Reset();

    ProcessResult result;
    bool inTime = ReadUntilClosed(out, err, result, deadline, options.stopAfterOutput);
    int status = 0;
    // The child may close its output and go on running: it still has until the deadline.
    while (inTime) {
        // WNOHANG returns at once, which lets the loop watch the deadline; a blocking wait could
        // outlast it.
        const pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child) break;
        if (done < 0 && errno != EINTR) Fail("waitpid");
        if (std::chrono::steady_clock::now() >= deadline) inTime = false;
        else std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (!inTime) {
        kill(child, SIGKILL);
        // SIGKILL cannot be caught, so a blocking wait will do. It is repeated when a signal
        // interrupts it, so that the child is reaped.
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        result.exitCode = -1;
        return result;
    }
    result.exitCode = ExitCode(status);
    return result;
}

pid_t StartLoggedProcess(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                         const std::filesystem::path& logFile) {
    std::vector<std::string> strings = arguments;
    std::vector<char*> argv;
    for (std::string& text : strings) argv.push_back(text.data());
    argv.push_back(nullptr);
    SpawnActions actions;
    posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(actions.get(), STDOUT_FILENO, logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    // This must follow the open above: descriptor 2 becomes a copy of the log's descriptor, and
    // both streams append to the same file.
    posix_spawn_file_actions_adddup2(actions.get(), STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = -1;
    if (const int error = posix_spawn(&pid, program.c_str(), actions.get(), nullptr, argv.data(), environ); error != 0) {
        throw std::runtime_error("cannot start " + program.string() + ": " + std::strerror(error));
    }
    return pid;
}

}  // namespace vdm::test
