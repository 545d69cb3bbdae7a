#include "platform/desktop/shell_launch.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <map>

#include "platform/core/environment.h"
#include "platform/core/invoking_user.h"
#include "platform/core/process.h"
#include "platform/posix/signal_mask.h"

extern char** environ;

namespace vdm::platform {

namespace {

SystemError LaunchError(int error) {
    switch (error) {
        case ENOENT:
        case ENOTDIR: return kErrorFileNotFound;
        case EACCES:
        case EPERM: return kErrorAccessDenied;
        case ENOMEM: return kErrorNotEnoughMemory;
        default: return kErrorGenFailure;
    }
}

// The program `name` in PATH, as a shell would find it; empty when it is nowhere.
std::filesystem::path FindInPath(const std::string& name) {
    const std::string path = GetEnv("PATH").value_or("/usr/local/bin:/usr/bin:/bin");
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find(':', start), path.size());
        const std::filesystem::path folder = end > start ? path.substr(start, end - start) : ".";
        const std::filesystem::path candidate = folder / name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return {};
}

// Starts `program` with `arguments` (argument 0 included) in a session of its own, not a child of
// ours (nobody has to wait for it), as `user` when given, with HOME and the user's names set for
// them. Returns once it runs, or with the reason it could not be started.
SystemError StartDetached(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                          const std::optional<InvokingUser>& user) {
    std::map<std::string, std::string> variables;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const std::size_t equals = text.find('=');
        if (equals != std::string::npos) variables[text.substr(0, equals)] = text.substr(equals + 1);
    }
    if (user) {
        variables["HOME"] = user->home.string();
        variables["USER"] = user->name;
        variables["LOGNAME"] = user->name;
    }
    std::vector<std::string> environment;
    for (const auto& [name, value] : variables) environment.push_back(name + "=" + value);

    // Everything the child needs is made before fork: after it only async-signal-safe calls.
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& variable : environment) envp.push_back(const_cast<char*>(variable.c_str()));
    envp.push_back(nullptr);
    const std::string file = program.string();

    // The exec's failure comes back through a pipe that a successful exec closes.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return LaunchError(errno);
    const pid_t child = fork();
    if (child < 0) {
        const int error = errno;
        close(report[0]);
        close(report[1]);
        return LaunchError(error);
    }
    if (child == 0) {
        close(report[0]);
        const pid_t grandchild = fork();
        if (grandchild != 0) _exit(grandchild < 0 ? 1 : 0);
        setsid();
        ClearSignalMaskInChild();
        const int nothing = open("/dev/null", O_RDWR | O_CLOEXEC);
        if (nothing >= 0) dup2(nothing, STDIN_FILENO);
        int error = 0;
        if (user) {
            const gid_t gid = static_cast<gid_t>(user->gid);
            if (setgroups(1, &gid) != 0 || setgid(gid) != 0 || setuid(static_cast<uid_t>(user->uid)) != 0) error = errno;
        }
        if (error == 0) {
            execve(file.c_str(), argv.data(), envp.data());
            error = errno;
        }
        [[maybe_unused]] const ssize_t written = write(report[1], &error, sizeof error);
        _exit(127);
    }
    close(report[1]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    int error = 0;
    ssize_t got;
    do {
        got = read(report[0], &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    close(report[0]);
    if (got == static_cast<ssize_t>(sizeof error)) return LaunchError(error);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return kErrorGenFailure;
    return kErrorSuccess;
}

SystemError StartFromPath(const std::string& name, std::vector<std::string> arguments,
                          const std::optional<InvokingUser>& user) {
    const std::filesystem::path program = FindInPath(name);
    if (program.empty()) return kErrorFileNotFound;
    arguments.insert(arguments.begin(), name);
    return StartDetached(program, arguments, user);
}

}  // namespace

SystemError OpenWithDesktop(const std::string& url) {
    // A desktop handler run as root would open the browser as root: the invoking user's instead.
    return StartFromPath("xdg-open", {url}, ElevatedInvokingUser());
}

SystemError OpenEventViewerFor(const std::string& source) {
    return StartFromPath("x-terminal-emulator", {"-e", "journalctl", "-t", source, "-f"}, ElevatedInvokingUser());
}

SystemError StartSelf(const std::string& verb, const std::string& arguments) {
    const std::filesystem::path executable = ExecutablePath();
    if (executable.empty()) return kErrorFileNotFound;
    if (verb == "runas") {
        std::vector<std::string> command = ElevatedStartCommand(executable, arguments, GetEnv);
        command.erase(command.begin());
        return StartFromPath("pkexec", std::move(command), std::nullopt);
    }
    std::vector<std::string> command = SplitArguments(arguments);
    command.insert(command.begin(), executable.string());
    return StartDetached(executable, command, std::nullopt);
}

SystemError GrantSessionUserAccess(const std::filesystem::path& path, std::uint32_t /*access*/) {
    std::error_code error;
    return std::filesystem::exists(path, error) ? kErrorSuccess : kErrorFileNotFound;
}

}  // namespace vdm::platform
