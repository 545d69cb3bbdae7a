// Running another program to its end: no shell, arguments passed as they are, a working folder of
// the caller's choice, its standard output and error captured.
//
// Threads: any thread; each call owns its child and its pipes.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/core/system_error.h"

namespace vdm::platform {

enum class ChildWindow {
    hidden,  // no console window (CREATE_NO_WINDOW); nothing on Linux
    shown,   // the system's default: a console program run from a windowed one gets a console
};

struct ChildProcessOptions {
    // The child's current folder; the caller's when empty.
    std::filesystem::path workingFolder;
    ChildWindow window = ChildWindow::hidden;
};

struct ChildProcessOutcome {
    int exitCode = -1;  // the program's exit code; 128 + the signal's number when one ended it (Linux)
    std::string standardOutput;  // bytes as written
    std::string standardError;
};

// Runs `program` (a full path; no search) with `arguments` (argument 0, the program's name, is made
// from the path) and waits for it to end. Standard input reads nothing. Fails with the system's
// code when the program cannot be started (kErrorFileNotFound for a missing one); a program that
// starts and fails is a success whose outcome holds its exit code.
SystemResult<ChildProcessOutcome> RunChildProcess(const std::filesystem::path& program,
                                                  const std::vector<std::string>& arguments,
                                                  const ChildProcessOptions& options = {});

}  // namespace vdm::platform
