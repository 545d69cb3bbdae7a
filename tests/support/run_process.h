// Runs a real program and captures what it printed: the tests drive the executables as users do.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/types.h>
#endif

namespace vdm::test {

struct ProcessResult {
    int exitCode = -1;
    std::string out;  // standard output, bytes as written
    std::string err;  // standard error, bytes as written
};

struct ProcessOptions {
    // Variables to set (a value) or remove (nothing) on top of the current environment.
    std::map<std::string, std::optional<std::string>> environment;
    std::chrono::milliseconds timeout{60000};  // the process is killed after it; exitCode is then -1
    // The child's current folder; the parent's when empty.
    std::filesystem::path workingDirectory;
    // Not empty: the process is killed as soon as its standard output holds this text (exitCode is
    // then -1, as after the timeout), for programs that run until they are stopped.
    std::string stopAfterOutput;
};

// Runs `program` with `arguments` (argument 0 is the program name to pass) and waits for it.
ProcessResult RunProcess(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                         const ProcessOptions& options = {});

// The argument list of a program: `argument0` (its name), then `arguments`.
std::vector<std::string> CommandLine(const std::string& argument0, const std::vector<std::string>& arguments);

// The unprivileged user "nobody" (its user and group id) of the Linux tests of rights.
inline constexpr unsigned kNobody = 65534;
// Runs `program` as "nobody", without groups, through /usr/bin/setpriv (Linux; the test runs as
// root and checks beforehand that setpriv is there).
ProcessResult RunAsNobody(const std::filesystem::path& program, const std::vector<std::string>& arguments);

#ifndef _WIN32
// Starts `program` in the background with `arguments` (argument 0 is the program name to pass):
// standard input from /dev/null, standard output and error appended to `logFile`. Its process id;
// throws std::runtime_error when it cannot be started. The caller waits for it.
pid_t StartLoggedProcess(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                         const std::filesystem::path& logFile);
#endif

// A program built beside the running test executable ("vdm-service" gets ".exe" on Windows).
std::filesystem::path BuiltProgram(const std::string& name);

// Windows text mode writes "\r\n" for "\n"; tests compare with "\n".
std::string NormalizeNewlines(std::string text);

}  // namespace vdm::test
