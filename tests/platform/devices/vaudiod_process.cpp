/*
 * Runs the driver program as a child process and ties it to the life of an object. The constructor
 * returns only once the request socket takes a connection, and Stop, Kill or the destructor ends
 * the child. They share pid_: it is above 0 while a child is left to wait for, and goes back to -1
 * once it was waited for, so no later call signals a process id the system may have given to
 * another process.
 */
#include "tests/platform/devices/vaudiod_process.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "platform/devices/standin/wire_protocol.h"
#include "platform/core/system_root.h"
#include "platform/posix/unix_socket.h"
#include "tests/support/environment_scope.h"
#include "tests/support/file_text.h"
#include "tests/support/run_process.h"


namespace vdm::test {
namespace {

// Gives the exit code, or 128 plus the signal's number as shells do: a child ended by SIGKILL,
// signal 9, gives 137.
int WaitFor(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

}  // namespace

bool VaudiodBuilt() { return std::filesystem::exists(BuiltProgram("vdm-vaudiod")); }

VaudiodProcess::VaudiodProcess(const std::vector<std::string>& arguments) {
    log_ = platform::SystemRoot() / "vaudiod.log";
    const std::string program = BuiltProgram("vdm-vaudiod").string();
    {
        // The driver reaches no PipeWire of the machine's session: its runtime folder is one of the
        // root's that has no socket (the child keeps the setting; this process gets its own back).
        EnvironmentScope noPipeWire;
        if (!noPipeWire.Set("PIPEWIRE_RUNTIME_DIR", (platform::SystemRoot() / "no-pipewire").string()) ||
            !noPipeWire.Set("PIPEWIRE_REMOTE", std::nullopt)) {
            throw std::runtime_error("cannot keep vdm-vaudiod away from PipeWire");
        }
        pid_ = StartLoggedProcess(program, CommandLine(program, arguments), log_);
    }

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        // The connection is only a probe and is closed at once.
        if (const auto socket = platform::unix_socket::Connect(platform::stand_in::DriverRequestSocket())) {
            close(*socket);
            return;
        }
        int status = 0;
        // With WNOHANG, waitpid gives 0 while the child runs. Getting its id back means it ended
        // and is already reaped, so pid_ is cleared before the throw.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            throw std::runtime_error("vdm-vaudiod ended at start: " + Log());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The destructor does not run for an object whose constructor throws, so the child has to be
    // ended here.
    Kill();
    throw std::runtime_error("vdm-vaudiod did not come up: " + Log());
}

VaudiodProcess::~VaudiodProcess() {
    if (pid_ > 0) Stop();
}

int VaudiodProcess::Stop() {
    if (pid_ <= 0) return -1;
    kill(pid_, SIGTERM);
    const int code = WaitFor(pid_);
    pid_ = -1;
    return code;
}

void VaudiodProcess::Kill() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    WaitFor(pid_);
    pid_ = -1;
}

std::string VaudiodProcess::Log() const { return FileText(log_); }

}  // namespace vdm::test
