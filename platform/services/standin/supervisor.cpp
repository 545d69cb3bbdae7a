/*
 * Runs one service from start to end in a single-threaded loop: it spawns the service's process,
 * relays requests and controls to it and publishes its status. Run calls Prepare, which takes the
 * lock and opens the socket, then repeats Step until Done, and finishes with Leave. Step polls the
 * listener, the signals, the process and the connections, and hands each event to a handler that
 * moves phase_ along. Launch and FailStart begin or abandon a start, OnHello ties the new process
 * to its connection, and OnProcessEnded decides between rest, relaunch and failure actions. Status
 * changes go through SetStatus, which writes the status file and tells the subscribers.
 */
#include "platform/services/standin/supervisor.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <list>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/local_time.h"
#include "platform/core/random.h"
#include "platform/posix/signal_mask.h"
#include "platform/registry/registry.h"
#include "platform/services/service_control.h"
#include "platform/services/standin/protocol.h"
#include "platform/core/system_error.h"

extern char** environ;

namespace vdm::platform::service_stand_in {

namespace {

using Clock = std::chrono::steady_clock;

// A supervisor that was started but never asked to start its service goes after this.
constexpr std::chrono::seconds kIdleLimit{5};
// How long a service that reported "stopped" may take to end its process, and one that accepts
// the system's shutdown may take to stop, before it is killed.
constexpr std::chrono::seconds kEndLimit{30};
constexpr std::chrono::seconds kShutdownLimit{20};
// The wait hint of a service that was started and has not reported yet, as Windows gives it.
constexpr std::uint32_t kStartWaitHint = 2000;
// INFINITE as a reset period: the failure count is never reset.
constexpr std::uint32_t kNeverReset = 0xFFFFFFFF;

// Turns 16 random bytes into 32 lower-case hex digits, two per byte with a leading zero kept: 0x0a
// becomes "0a". Without random bytes the token is empty, and since OnHello refuses an empty token,
// a process launched that way cannot connect its dispatcher.
std::string RandomToken() {
    std::array<std::uint8_t, 16> bytes{};
    if (!FillRandom(bytes)) return {};
    std::string token;
    for (const std::uint8_t byte : bytes) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", byte);
        token += hex;
    }
    return token;
}

// Makes waitpid's status word readable for the log. The exit code and the signal number may be
// taken out only after the matching test has held: on Linux a status of 768 is a normal exit with
// code 3 (3 * 256).
std::string DescribeExit(int status) {
    if (WIFEXITED(status)) return "exit code " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
    return "status " + std::to_string(status);
}

// Everything here runs on one thread, so the handlers share the fields without locks. Between
// steps child_ names a process in the phases launching, running and ending, and is -1 in idle and
// restartWait. Connections are remembered by id and looked up again, because a failed reply
// removes its connection.
class Supervisor {
public:
    explicit Supervisor(std::string serviceName)
        : name_(std::move(serviceName)), folder_(ServiceRunFolder(name_)), started_(Clock::now()) {}

    // `ready` is a descriptor on which the starter waits for the outcome of Prepare, or negative
    // when nobody does. It gets the 32-bit error code and is closed before the loop begins, so a
    // starter that reads success finds the socket already in place. Returns 1 when the preparation
    // failed, else 0.
    int Run(int ready) {
        const SystemError prepared = Prepare();
        if (ready >= 0) {
            const std::uint32_t code = static_cast<std::uint32_t>(prepared.code());
            [[maybe_unused]] const ssize_t written = write(ready, &code, sizeof code);
            close(ready);
        }
        if (prepared != kErrorSuccess) return 1;
        Log("supervising \"" + name_ + "\"");
        while (!Done()) Step();
        Leave();
        return 0;
    }

private:
    enum class Phase {
        idle,         // no process
        launching,    // a process runs and has not connected its dispatcher yet
        running,      // the dispatcher is connected: the status is the service's own
        ending,       // the service reported "stopped"; its process has not ended yet
        restartWait,  // a failure action's delay
    };
    // A connection is unknown until its first message. Each request a client sends sets its role
    // again, while a dispatcher keeps its role, since OnReadable handles its messages apart.
    // SetStatus sends changes to subscribers alone.
    enum class Role { unknown, client, subscriber, dispatcher };
    struct Connection {
        std::uint64_t id;
        UniqueFd socket;
        PeerCredentials peer;
        Role role = Role::unknown;
    };
    // A control in the queue, waiting for its turn or for the handler's answer. The connection is
    // kept as an id, so a client that left in the meantime is simply not found when the answer is
    // due.
    struct PendingControl {
        std::uint64_t connection;  // 0: the supervisor's own (the system's shutdown)
        std::uint32_t control;
    };

    // Takes the service's folder, listens, opens the log.
    SystemError Prepare() {
        // Errors from creating the folders are not looked at here: a missing run folder shows when
        // the lock file cannot be opened.
        std::error_code error;
        std::filesystem::create_directories(folder_, error);
        std::filesystem::create_directories(ServiceLogFile(name_).parent_path(), error);
        // A log that cannot be opened does not stop the supervisor; Log then does nothing. Append
        // mode matters because the service's output goes to the same file: each write lands at the
        // end instead of over the other's lines.
        log_ = UniqueFd(open(ServiceLogFile(name_).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640));
        // What goes wrong in the supervisor itself (a sanitizer's report, say) goes there too.
        if (log_) dup2(log_.Get(), STDERR_FILENO);
        // The lock belongs to the open descriptor, so it lasts until this object is destroyed
        // after Leave, and the kernel drops it if the supervisor dies. Close-on-exec keeps the
        // service's process from inheriting it and holding the folder after its supervisor has
        // gone.
        lock_ = UniqueFd(open((folder_ / kSupervisorLockFile).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
        if (!lock_) return kErrorAccessDenied;
        // A supervisor on its way out still holds the folder for a moment.
        const auto lockLimit = Clock::now() + std::chrono::seconds(10);
        // Tries every 10 ms for up to 10 seconds instead of blocking, so that the starter gets an
        // answer even when another supervisor keeps running.
        while (flock(lock_.Get(), LOCK_EX | LOCK_NB) != 0) {
            if (Clock::now() >= lockLimit) return kErrorServiceAlreadyRunning;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Written after the lock is held, so the id of a supervisor that still owns the folder is
        // not overwritten.
        const std::string pid = std::to_string(getpid()) + "\n";
        if (const UniqueFd pidFile(open((folder_ / kSupervisorPidFile).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
                                  0644));
            pidFile) {
            [[maybe_unused]] const ssize_t written = write(pidFile.Get(), pid.data(), pid.size());
        }

        // The signals must be blocked for the descriptor to deliver them; unblocked, they would
        // act on the process directly and OnSignal would not see them. A spawned process would
        // inherit this mask, which is why Launch passes its own attributes.
        sigprocmask(SIG_BLOCK, &InterruptSignals(), nullptr);
        signals_ = UniqueFd(signalfd(-1, &InterruptSignals(), SFD_CLOEXEC | SFD_NONBLOCK));

        // Listening before the socket has its name: whoever finds it can connect at once.
        const std::filesystem::path socketPath = folder_ / kSocketFile;
        // The temporary name carries the process id, and a leftover of that name is removed
        // because binding needs a free path. The rename then replaces a socket that a dead
        // supervisor left behind, in one step and with the mode already set.
        const std::filesystem::path bound = folder_ / ("~socket." + std::to_string(getpid()));
        unlink(bound.c_str());
        listener_ = ListenAt(bound);
        if (!listener_) return kErrorAccessDenied;
        // Anyone may connect; each request is checked against the caller's credentials.
        chmod(bound.c_str(), 0666);
        if (rename(bound.c_str(), socketPath.c_str()) != 0) return kErrorAccessDenied;
        // Begins from the stored status, so a query that arrives before any start still sees how
        // the service last ended.
        status_ = StatusWithoutSupervisor(folder_);
        return kErrorSuccess;
    }

    // The supervisor ends when it is idle, owes no client an answer to a start, and has either had
    // a process, been told to shut down, or waited out the idle limit. A launch that fails before
    // a process exists does not count in lives_: after such a first attempt the supervisor stays
    // until 5 seconds from its creation and can take another start.
    bool Done() const {
        if (phase_ != Phase::idle || !startWaiters_.empty()) return false;
        return lives_ > 0 || shuttingDown_ || Clock::now() - started_ >= kIdleLimit;
    }

    // One round: waits for the next thing to happen and handles it.
    void Step() {
        // Three fixed places come first: listener, signals, process. poll skips a negative
        // descriptor, so the third place can stay in the array while no process runs and the
        // indexes below hold.
        std::vector<pollfd> descriptors{{listener_.Get(), POLLIN, 0}, {signals_.Get(), POLLIN, 0},
                                        {pidfd_ ? pidfd_.Get() : -1, POLLIN, 0}};
        // ids[i] belongs to descriptors[3 + i]. Ids are stored rather than pointers because
        // handling one connection may drop another that is still to come in this round.
        std::vector<std::uint64_t> ids;
        for (const Connection& connection : connections_) {
            descriptors.push_back({connection.socket.Get(), POLLIN, 0});
            ids.push_back(connection.id);
        }
        const int ready = poll(descriptors.data(), descriptors.size(), WaitMilliseconds());
        if (ready < 0 && errno != EINTR) return;
        const auto now = Clock::now();
        if (ready > 0) {
            if ((descriptors[1].revents & POLLIN) != 0) OnSignal();
            // Any event counts, not just readable data, so that a hang-up or an error also reaches
            // OnReadable and the connection is dropped there. Messages are handled before the
            // process's end, and new connections come last, as they have no place in this round's
            // array.
            for (std::size_t index = 0; index < ids.size(); ++index) {
                if (descriptors[3 + index].revents != 0) OnReadable(ids[index]);
            }
            if ((descriptors[2].revents & POLLIN) != 0) OnProcessEnded();
            if ((descriptors[0].revents & POLLIN) != 0) Accept();
        }
        OnDeadlines(now);
    }

    // The time until the nearest deadline that applies in the current state, or -1 to wait without
    // limit. The cast cuts fractions off, so one is added: with 1.4 ms left poll waits 2 ms and
    // does not wake too early and spin. A deadline already past gives 0, and one far off is cut to
    // a minute, after which the loop merely goes round again.
    int WaitMilliseconds() const {
        std::optional<Clock::time_point> next;
        const auto consider = [&next](Clock::time_point at) {
            if (!next || at < *next) next = at;
        };
        if (phase_ == Phase::launching) consider(launchDeadline_);
        if (phase_ == Phase::ending) consider(endDeadline_);
        if (phase_ == Phase::restartWait) consider(restartAt_);
        if (controlSent_) consider(controlDeadline_);
        if (shuttingDown_ && child_ > 0) consider(shutdownDeadline_);
        if (phase_ == Phase::idle && lives_ == 0) consider(started_ + kIdleLimit);
        if (!next) return -1;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*next - Clock::now()).count();
        return static_cast<int>(std::clamp<long long>(left + 1, 0, 60000));
    }

    // A deadline that has fired is set to the latest possible time, so the kill is sent once; the
    // phase stays as it is until OnProcessEnded has collected the process. A control that times
    // out fails its request but leaves the process alive.
    void OnDeadlines(Clock::time_point now) {
        if (phase_ == Phase::launching && now >= launchDeadline_) {
            Log("the process did not connect its dispatcher in time");
            kill(child_, SIGKILL);
            launchDeadline_ = Clock::time_point::max();
        }
        if (phase_ == Phase::ending && now >= endDeadline_) {
            Log("the process did not end after it stopped");
            kill(child_, SIGKILL);
            endDeadline_ = Clock::time_point::max();
        }
        if (shuttingDown_ && child_ > 0 && now >= shutdownDeadline_) {
            kill(child_, SIGKILL);
            shutdownDeadline_ = Clock::time_point::max();
        }
        if (controlSent_ && now >= controlDeadline_) {
            Log("the control handler did not return in time");
            FinishControl(kErrorServiceRequestTimeout);
        }
        // A restart passes no arguments, so the service gets just its name. Should this launch
        // fail, the phase is idle with lives_ above 0, and the supervisor ends.
        if (phase_ == Phase::restartWait && now >= restartAt_) {
            phase_ = Phase::idle;
            Launch({});
        }
    }

    // The peer's credentials are taken once, here, and a connection without them is closed by its
    // UniqueFd. Ids start at 1 and are not reused, which leaves 0 free to mean "no dispatcher" and
    // "the supervisor's own control".
    void Accept() {
        UniqueFd socket(accept4(listener_.Get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!socket) return;
        const std::optional<PeerCredentials> peer = PeerOf(socket.Get());
        if (!peer) return;
        connections_.push_back(Connection{++lastId_, std::move(socket), *peer});
    }

    // The pointer holds until that connection is dropped: connections_ is a list, so adding or
    // removing others does not move it.
    Connection* Find(std::uint64_t id) {
        for (Connection& connection : connections_) {
            if (connection.id == id) return &connection;
        }
        return nullptr;
    }

    // Losing the dispatcher fails its controls but does not change the phase; what became of the
    // service is decided when its process ends. A client that leaves also gives up its start
    // request: if it was the sole waiter in the ending phase, no new process is launched. The id
    // comes by value, since callers often take it from the connection removed here.
    void Drop(std::uint64_t id) {
        if (id == dispatcher_) {
            dispatcher_ = 0;
            FailControls(kErrorServiceNotActive);
        }
        std::erase_if(startWaiters_, [id](std::uint64_t waiter) { return waiter == id; });
        connections_.remove_if([id](const Connection& connection) { return connection.id == id; });
    }

    // Sends the code together with the current status, without waiting, so a client that does not
    // read cannot stall the loop. A failed send drops the client, so a reference to its connection
    // must not be used after this call.
    void Reply(std::uint64_t id, std::uint32_t code) {
        if (Connection* connection = Find(id)) {
            if (!SendMessage(connection->socket.Get(), Message{MessageKind::reply, code, status_, {}}, false)) Drop(id);
        }
    }

    // Takes one message and does not wait for it; if more are queued, the next poll reports the
    // connection again. The lookup can fail when an earlier handler of the same round dropped this
    // connection.
    void OnReadable(std::uint64_t id) {
        Connection* connection = Find(id);
        if (connection == nullptr) return;
        Message message;
        const ReceiveResult result = ReceiveMessage(connection->socket.Get(), message, std::chrono::milliseconds(0));
        if (result == ReceiveResult::timeout) return;
        if (result != ReceiveResult::message) {
            Drop(id);
            return;
        }
        // The return keeps requests of the other kinds away from a dispatcher's connection: just
        // its reports and its answers to controls have an effect.
        if (connection->role == Role::dispatcher) {
            if (message.kind == MessageKind::statusReport) OnStatusReport(message.status);
            if (message.kind == MessageKind::controlDone) FinishControl(kErrorSuccess);
            return;
        }
        switch (message.kind) {
            case MessageKind::query:
                connection->role = Role::client;
                Reply(id, kErrorSuccess);
                break;
            case MessageKind::subscribe:
                connection->role = Role::subscriber;
                // The current status goes out at once, so the subscriber has a starting point and
                // later changes follow from SetStatus. Nothing can change in between on a single
                // thread.
                if (!SendMessage(connection->socket.Get(), Message{MessageKind::status, 0, status_, {}}, false)) {
                    Drop(id);
                }
                break;
            case MessageKind::start:
                connection->role = Role::client;
                OnStartRequest(*connection, std::move(message.texts));
                break;
            case MessageKind::control:
                connection->role = Role::client;
                OnControlRequest(*connection, message.code);
                break;
            case MessageKind::hello:
                OnHello(*connection, message.texts.empty() ? std::string() : message.texts.front());
                break;
            default:
                Drop(id);
        }
    }

    // Starting needs user id 0. A start that is taken on is not answered here: its client waits in
    // startWaiters_ until OnHello reports success or FailStart an error.
    void OnStartRequest(Connection& connection, std::vector<std::string> arguments) {
        if (connection.peer.uid != 0) {
            Reply(connection.id, kErrorAccessDenied);
            return;
        }
        switch (phase_) {
            case Phase::launching:
            case Phase::running:
                Reply(connection.id, kErrorServiceAlreadyRunning);
                return;
            case Phase::ending:
                // The stopped service's process goes first.
                startWaiters_.push_back(connection.id);
                // Kept for OnProcessEnded, which launches with them once the old process is gone.
                // A further start in this phase replaces them and joins the same launch.
                pendingArguments_ = std::move(arguments);
                return;
            case Phase::idle:
            case Phase::restartWait:
                startWaiters_.push_back(connection.id);
                // A request during a failure action's delay starts the service right away; leaving
                // restartWait here also cancels the delayed restart.
                phase_ = Phase::idle;
                Launch(std::move(arguments));
                return;
        }
    }

    // Interrogate is open to every user and skips the test of accepted controls, so it works in
    // the pending states too. Shutdown is refused from clients because it is the supervisor's own,
    // sent by OnSignal. A control that passes is queued, and its client hears from FinishControl
    // or FailControls.
    void OnControlRequest(Connection& connection, std::uint32_t control) {
        if (control != kServiceControlInterrogate && connection.peer.uid != 0) {
            Reply(connection.id, kErrorAccessDenied);
            return;
        }
        if (control == kServiceControlShutdown) {
            Reply(connection.id, kErrorInvalidParameter);
            return;
        }
        if (phase_ != Phase::running || dispatcher_ == 0 || status_.currentState == kServiceStopped) {
            Reply(connection.id, kErrorServiceNotActive);
            return;
        }
        if (control != kServiceControlInterrogate && !Accepts(control)) {
            Reply(connection.id, kErrorServiceCannotAcceptControl);
            return;
        }
        controls_.push_back(PendingControl{connection.id, control});
        SendNextControl();
    }

    // Whether the service takes `control` in its current state.
    bool Accepts(std::uint32_t control) const {
        const std::uint32_t state = status_.currentState;
        if (state == kServiceStartPending || state == kServiceStopPending) return false;
        switch (control) {
            case kServiceControlStop: return (status_.controlsAccepted & kServiceAcceptStop) != 0;
            case kServiceControlShutdown: return (status_.controlsAccepted & kServiceAcceptShutdown) != 0;
            case kServiceControlPause:
            case kServiceControlContinue: return (status_.controlsAccepted & kServiceAcceptPauseContinue) != 0;
            default: return true;
        }
    }

    // One control is under way at a time, because the dispatcher's controlDone does not say which
    // control it answers. The control stays at the front of the queue until it is finished, and
    // its time limit runs from the sending, not from the request.
    void SendNextControl() {
        if (controlSent_ || controls_.empty()) return;
        Connection* dispatcher = Find(dispatcher_);
        if (dispatcher == nullptr) {
            FailControls(kErrorServiceNotActive);
            return;
        }
        const std::uint32_t control = controls_.front().control;
        Log("control " + std::to_string(control));
        if (!SendMessage(dispatcher->socket.Get(), Message{MessageKind::control, control, {}, {}})) {
            FailControls(kErrorServiceNotActive);
            return;
        }
        controlSent_ = true;
        controlDeadline_ = Clock::now() + kControlLimit;
    }

    // Ends the control under way, after controlDone or the time limit, and sends the next. An
    // answer that comes when no control is out is ignored. Since the reply carries status_, a
    // status the handler reported before it returned is already in it.
    void FinishControl(SystemError error) {
        if (!controlSent_ || controls_.empty()) return;
        const PendingControl done = controls_.front();
        controls_.pop_front();
        controlSent_ = false;
        if (done.connection != 0) Reply(done.connection, static_cast<std::uint32_t>(error.code()));
        SendNextControl();
    }

    // The queue is emptied before the replies go out, because a reply that fails calls Drop, and
    // the loop must run over entries that nothing else touches.
    void FailControls(SystemError error) {
        std::deque<PendingControl> failed;
        failed.swap(controls_);
        controlSent_ = false;
        for (const PendingControl& control : failed) {
            if (control.connection != 0) Reply(control.connection, static_cast<std::uint32_t>(error.code()));
        }
    }

    // The process id comes from the socket's credentials, not from the message. Requiring the
    // launching phase makes the token good for one successful connection per launch.
    void OnHello(Connection& connection, const std::string& token) {
        // Only the process this supervisor started, with the token it was given.
        if (phase_ != Phase::launching || connection.peer.pid != child_ || token.empty() || token != token_) {
            Log("refused a dispatcher that was not started here (process " + std::to_string(connection.peer.pid) + ")");
            Drop(connection.id);
            return;
        }
        connection.role = Role::dispatcher;
        dispatcher_ = connection.id;
        // If this send fails the phase stays launching: the waiting clients are then answered when
        // the process ends, at the latest after the launch deadline has killed it.
        if (!SendMessage(connection.socket.Get(), Message{MessageKind::startService, 0, {}, serviceArguments_})) {
            Drop(connection.id);
            return;
        }
        phase_ = Phase::running;
        std::deque<std::uint64_t> waiters;
        waiters.swap(startWaiters_);
        // A start counts as successful once the dispatcher is connected, not when the service
        // reports "running"; the status in the reply may still be start pending.
        for (const std::uint64_t waiter : waiters) Reply(waiter, kErrorSuccess);
    }

    // The process id and the flags are filled in here, whatever the service reported; a stopped
    // service has process id 0. The first "stopped" moves running to ending and begins the 30
    // seconds the process has to exit. A repeated one finds the phase changed and does not extend
    // them.
    void OnStatusReport(const ServiceStatusProcess& report) {
        ServiceStatusProcess next = report;
        next.serviceFlags = 0;
        next.processId = report.currentState == kServiceStopped ? 0 : static_cast<std::uint32_t>(child_);
        if (report.currentState == kServiceStopped && phase_ == Phase::running) {
            phase_ = Phase::ending;
            endDeadline_ = Clock::now() + kEndLimit;
            FailControls(kErrorServiceNotActive);
        }
        SetStatus(next);
    }

    // An unchanged status is neither written nor sent, so subscribers hear of real changes. Those
    // that cannot be reached are collected first and dropped after the loop, since removing one
    // while iterating would break the iteration.
    void SetStatus(const ServiceStatusProcess& next) {
        if (next == status_) return;
        status_ = next;
        WriteStatusFile(folder_, status_);
        std::vector<std::uint64_t> gone;
        for (const Connection& connection : connections_) {
            if (connection.role != Role::subscriber) continue;
            // A subscriber that does not keep up is let go; it finds the current status again.
            if (!SendMessage(connection.socket.Get(), Message{MessageKind::status, 0, status_, {}}, false)) {
                gone.push_back(connection.id);
            }
        }
        for (const std::uint64_t id : gone) Drop(id);
    }

    // Starts a process; none may be running. The record is read anew each time, so a changed
    // command line or delete mark takes effect at the next start. Each failure goes through
    // FailStart, which publishes it and answers the waiting clients.
    void Launch(std::vector<std::string> arguments) {
        const auto record = ReadServiceRecord(name_);
        if (!record) {
            FailStart(record.error());
            return;
        }
        if (record->markedForDelete) {
            FailStart(kErrorServiceMarkedForDelete);
            return;
        }
        // Kept for ApplyFailureActions, which falls back on them if the record can no longer be
        // read when the process fails.
        resetPeriodSeconds_ = record->resetPeriodSeconds;
        actions_ = record->actions;
        std::vector<std::string> words = SplitCommandLine(record->imagePath);
        if (words.empty() || words.front().empty()) {
            FailStart(kErrorPathNotFound);
            return;
        }
        token_ = RandomToken();

        std::vector<std::string> environment;
        for (char** entry = environ; *entry != nullptr; ++entry) environment.emplace_back(*entry);
        environment.push_back(std::string(kServiceNameVariable) + "=" + name_);
        environment.push_back(std::string(kServiceTokenVariable) + "=" + token_);
        // These arrays point into the strings of words and environment, so neither vector may
        // change or go away before posix_spawn returns.
        std::vector<char*> argv = PointerArray(words);
        std::vector<char*> envp = PointerArray(environment);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        if (log_) {
            // The duplicates on standard output and error stay open in the new program, while the
            // log's own descriptor is closed there by its close-on-exec flag.
            posix_spawn_file_actions_adddup2(&actions, log_.Get(), STDOUT_FILENO);
            posix_spawn_file_actions_adddup2(&actions, log_.Get(), STDERR_FILENO);
        }
        const SpawnAttributes attributes;  // the service starts with no signal blocked
        pid_t child = -1;
        const int spawned =
            posix_spawn(&child, words.front().c_str(), &actions, attributes.get(), argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        // posix_spawn returns the error number itself. A missing program is told apart; other
        // reasons are reported to the client as access denied, with the exact text in the log.
        if (spawned != 0) {
            Log("cannot start " + words.front() + ": " + std::strerror(spawned));
            FailStart(spawned == ENOENT ? kErrorFileNotFound : kErrorAccessDenied);
            return;
        }
        child_ = child;
        // A descriptor that poll reports readable once the process has ended.
        pidfd_ = UniqueFd(static_cast<int>(syscall(SYS_pidfd_open, child, 0)));
        ++lives_;
        // These go to the dispatcher in the startService message, apart from the words of the
        // command line in argv. For a service "demo" started with "-v" the list is "demo", "-v".
        serviceArguments_ = {name_};
        serviceArguments_.insert(serviceArguments_.end(), arguments.begin(), arguments.end());
        phase_ = Phase::launching;
        launchDeadline_ = Clock::now() + kServiceConnectLimit;
        Log("started process " + std::to_string(child) + ": " + record->imagePath);
        // Start pending with the new process id stands until the service's own first report
        // replaces it.
        SetStatus(ServiceStatusProcess{kServiceWin32OwnProcess, kServiceStartPending, 0, 0, 0, 0, kStartWaitHint,
                                       static_cast<std::uint32_t>(child), 0});
    }

    // The error becomes the exit code of the stopped status, which is set before the replies so
    // that they carry it. The waiters are taken out first because a failed reply edits
    // startWaiters_ through Drop.
    void FailStart(SystemError error) {
        phase_ = Phase::idle;
        SetStatus(StoppedStatus(static_cast<std::uint32_t>(error.code())));
        std::deque<std::uint64_t> waiters;
        waiters.swap(startWaiters_);
        for (const std::uint64_t waiter : waiters) Reply(waiter, static_cast<std::uint32_t>(error.code()));
    }

    // Collects the process without blocking, then reads what is left on the dispatcher's
    // connection. A "stopped" found there moves the phase to ending, so the switch below does not
    // take an announced stop for a failure.
    void OnProcessEnded() {
        int status = 0;
        const pid_t ended = waitpid(child_, &status, WNOHANG);
        if (ended != child_) return;
        // What the dispatcher said before the process ended counts first (its "stopped").
        while (dispatcher_ != 0 && Find(dispatcher_) != nullptr) {
            Message message;
            if (ReceiveMessage(Find(dispatcher_)->socket.Get(), message, std::chrono::milliseconds(0)) !=
                ReceiveResult::message) {
                break;
            }
            if (message.kind == MessageKind::statusReport) OnStatusReport(message.status);
            if (message.kind == MessageKind::controlDone) FinishControl(kErrorSuccess);
        }
        Log("process " + std::to_string(child_) + " ended: " + DescribeExit(status));
        // Cleared after the remaining reports are handled, because OnStatusReport puts child_ into
        // the status as the process id.
        child_ = -1;
        pidfd_ = UniqueFd();
        if (dispatcher_ != 0) Drop(dispatcher_);
        FailControls(kErrorServiceNotActive);

        switch (phase_) {
            case Phase::launching:
                // A process that ended before its dispatcher connected is a failed start, not a
                // failure of a running service: it is not counted and no failure action follows.
                FailStart(kErrorServiceRequestTimeout);
                return;
            case Phase::ending:
                phase_ = Phase::idle;
                // Clients that asked for a start while the old process was ending get a new one
                // now. If they have left since, Drop has removed them and the supervisor can end.
                if (!startWaiters_.empty() && !shuttingDown_) {
                    Launch(std::move(pendingArguments_));
                }
                return;
            case Phase::running:
                // The stop is published before any failure action, so subscribers see it even when
                // a restart follows.
                SetStatus(StoppedStatus(kErrorProcessAborted));
                ApplyFailureActions();
                return;
            case Phase::idle:
            case Phase::restartWait:
                return;
        }
    }

    // The process ended without the service reporting "stopped": a failure. The n-th failure
    // since the count was last reset takes the n-th action, and every failure past the last
    // action takes the last one again. The count outlives this supervisor (a manual start keeps
    // it) and starts again only after a whole reset period without a failure.
    void ApplyFailureActions() {
        phase_ = Phase::idle;
        // A process that ends during shutdown, perhaps killed at the deadline, is neither counted
        // nor restarted.
        if (shuttingDown_) return;
        // The actions as configured now; those read at the start when the record is gone.
        if (const auto record = ReadServiceRecord(name_)) {
            resetPeriodSeconds_ = record->resetPeriodSeconds;
            actions_ = record->actions;
        }
        const auto now = Clock::now();
        FailureCount count = ReadFailureCount();
        // A time ahead of now comes from before the system started: the count is that old too.
        if (count.failures > 0 && (count.lastFailure > now || (resetPeriodSeconds_ != kNeverReset &&
                                                               now - count.lastFailure >=
                                                                   std::chrono::seconds(resetPeriodSeconds_)))) {
            // With a period of 60 seconds and the last failure at 100, a failure at 159 continues
            // the count and one at 160 starts it again, becoming number 1. A period of 0 makes
            // every failure the first.
            count.failures = 0;
        }
        ++count.failures;
        count.lastFailure = now;
        // Stored before an action is chosen, so a later supervisor continues from this number even
        // if this one does not live to restart the service.
        WriteFailureCount(count);
        if (actions_.empty()) {
            Log("failure " + std::to_string(count.failures) + ": the service stays stopped");
            return;
        }
        // The count is at least 1 here and the list is not empty, so the index is valid. With
        // three actions, failures 1, 2 and 3 take indexes 0, 1 and 2, and failure 5 takes min(5,
        // 3) - 1 = 2 again.
        const ServiceAction& action = actions_[std::min<std::size_t>(count.failures, actions_.size()) - 1];
        // A restart is the one action carried out; any other type leaves the phase idle and the
        // service stopped, after which the supervisor ends.
        if (action.type == kScActionRestart) {
            Log("failure " + std::to_string(count.failures) + ": restart in " +
                std::to_string(action.delayMilliseconds) + " ms");
            phase_ = Phase::restartWait;
            restartAt_ = now + std::chrono::milliseconds(action.delayMilliseconds);
            return;
        }
        Log("failure " + std::to_string(count.failures) + ": the service stays stopped");
    }

    struct FailureCount {
        std::uint64_t failures = 0;
        Clock::time_point lastFailure{};
    };

    // The steady clock is the system's monotonic clock: its times compare across processes.
    FailureCount ReadFailureCount() const {
        // A file that is missing, empty or not two numbers gives a count of zero. The text "3
        // 125000000000" means three failures, the last at 125 seconds on the steady clock. Reading
        // one byte less than the buffer keeps a terminating null for sscanf.
        FailureCount count;
        const UniqueFd file(open((folder_ / kFailuresFile).c_str(), O_RDONLY | O_CLOEXEC));
        if (!file) return count;
        char text[64] = {};
        const ssize_t size = read(file.Get(), text, sizeof text - 1);
        unsigned long long failures = 0;
        long long nanoseconds = 0;
        if (size <= 0 || std::sscanf(text, "%llu %lld", &failures, &nanoseconds) != 2) return count;
        count.failures = failures;
        count.lastFailure = Clock::time_point(std::chrono::nanoseconds(nanoseconds));
        return count;
    }

    void WriteFailureCount(const FailureCount& count) {
        // Two numbers of at most 20 characters each, with separator, newline and null, fit well
        // within 64. If the file cannot be opened this is logged and the failure action still goes
        // ahead.
        char text[64];
        const int size = std::snprintf(
            text, sizeof text, "%llu %lld\n", static_cast<unsigned long long>(count.failures),
            static_cast<long long>(
                std::chrono::duration_cast<std::chrono::nanoseconds>(count.lastFailure.time_since_epoch()).count()));
        const UniqueFd file(open((folder_ / kFailuresFile).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        if (!file || size <= 0) {
            Log("cannot keep the failure count");
            return;
        }
        [[maybe_unused]] const ssize_t written = write(file.Get(), text, static_cast<std::size_t>(size));
    }

    // Reads until the descriptor is empty, or poll would report it again at once. Further signals
    // change nothing, so they do not push the shutdown deadline back.
    void OnSignal() {
        signalfd_siginfo info{};
        while (read(signals_.Get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        }
        if (shuttingDown_) return;
        Log("shutting down");
        shuttingDown_ = true;
        shutdownDeadline_ = Clock::now() + kShutdownLimit;
        if (phase_ == Phase::restartWait) phase_ = Phase::idle;
        // A service that does not accept the shutdown control, or is in another phase, is not
        // told; if its process still runs at the deadline, OnDeadlines kills it.
        if (phase_ == Phase::running && Accepts(kServiceControlShutdown)) {
            controls_.push_front(PendingControl{0, kServiceControlShutdown});
            if (!controlSent_) SendNextControl();
        }
    }

    // The last steps: the socket goes first, so that nobody new finds this supervisor; whoever
    // already asked for a start is sent to the next one.
    void Leave() {
        WriteStatusFile(folder_, status_);
        unlink((folder_ / kSocketFile).c_str());
        listener_ = UniqueFd();
        // Requests already queued on accepted connections still get an answer. A start is told
        // that this supervisor is leaving, so its client turns to a new one; the others get
        // success with the final status.
        for (Connection& connection : connections_) {
            Message message;
            while (ReceiveMessage(connection.socket.Get(), message, std::chrono::milliseconds(0)) ==
                   ReceiveResult::message) {
                const std::uint32_t code =
                    message.kind == MessageKind::start ? kSupervisorLeaving : static_cast<std::uint32_t>(kErrorSuccess);
                SendMessage(connection.socket.Get(), Message{MessageKind::reply, code, status_, {}}, false);
            }
        }
        // Closing the connections is what tells subscribers that this supervisor is gone, so that
        // they look for the next.
        connections_.clear();
        // Read now, so a delete mark set while the service ran is noticed. Without the mark just
        // the process id file goes; the status and the failure count stay for queries and for the
        // next supervisor.
        const auto record = ReadServiceRecord(name_);
        if (!record || !record->markedForDelete) {
            unlink((folder_ / kSupervisorPidFile).c_str());
        } else {
            RegistryKey services;
            if (RegistryKey::Root(RegistryHive::localMachine).Open(kServicesKeyPath, kKeyAllAccess, services) ==
                kErrorSuccess) {
                services.DeleteTree(name_).ignore();  // best effort: the service has stopped for good
            }
            // The process id goes last: who waits for this supervisor to end finds the rest gone.
            std::error_code ignored;
            for (const auto& entry : std::filesystem::directory_iterator(folder_, ignored)) {
                if (entry.path().filename() != kSupervisorPidFile) std::filesystem::remove_all(entry.path(), ignored);
            }
            unlink((folder_ / kSupervisorPidFile).c_str());
            rmdir(folder_.c_str());
            Log("deleted the service");
        }
        Log("supervisor ends");
    }

    // Builds the whole line first and hands it to a single write, so output the service appends at
    // the same time does not land inside it. The milliseconds are the remainder by 1000:
    // 1700000000042 gives ".042".
    void Log(const std::string& text) {
        if (!log_) return;
        const auto now = std::chrono::system_clock::now();
        const auto milliseconds =
            std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
        const std::tm local = LocalTime(now);
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
        char line[64];
        std::snprintf(line, sizeof line, "%s.%03lld vdm-svchost[%d]: ", stamp, static_cast<long long>(milliseconds),
                      static_cast<int>(getpid()));
        const std::string whole = line + text + "\n";
        [[maybe_unused]] const ssize_t written = write(log_.Get(), whole.data(), whole.size());
    }

    std::string name_;
    std::filesystem::path folder_;
    // The idle limit counts from here, so time spent waiting for the lock in Prepare is part of
    // it.
    Clock::time_point started_;
    UniqueFd log_;
    UniqueFd lock_;
    UniqueFd signals_;
    UniqueFd listener_;
    std::list<Connection> connections_;
    std::uint64_t lastId_ = 0;

    Phase phase_ = Phase::idle;
    ServiceStatusProcess status_{};
    pid_t child_ = -1;
    UniqueFd pidfd_;
    std::string token_;
    std::uint64_t dispatcher_ = 0;
    std::vector<std::string> serviceArguments_;
    std::vector<std::string> pendingArguments_;
    std::deque<std::uint64_t> startWaiters_;
    std::deque<PendingControl> controls_;
    // True from the sending of a control until FinishControl or FailControls; it holds back the
    // next one and makes controlDeadline_ count.
    bool controlSent_ = false;
    // Processes spawned so far. Once it is above 0 the supervisor no longer lingers when idle.
    int lives_ = 0;
    bool shuttingDown_ = false;

    // Each of these times is looked at just in the state it belongs to, so a value left from an
    // earlier launch or control does no harm.
    Clock::time_point launchDeadline_{};
    Clock::time_point endDeadline_{};
    Clock::time_point controlDeadline_{};
    Clock::time_point shutdownDeadline_{};
    Clock::time_point restartAt_{};

    std::uint32_t resetPeriodSeconds_ = 0;
    std::vector<ServiceAction> actions_;
};

}  // namespace

// Blocks for the supervisor's whole life and returns its exit code. The lock and the remaining
// descriptors are released when the object goes out of scope.
int RunSupervisor(std::string_view serviceName, int ready) {
    Supervisor supervisor{std::string(serviceName)};
    return supervisor.Run(ready);
}

// Starts the services marked for automatic start one after another, in the order the registry
// lists them. Returns 1 when the manager cannot be opened or a requested start failed, and 0
// otherwise, also when there is no services key.
int StartAutomaticServices() {
    ServiceHandle manager;
    if (OpenServiceManager(kScManagerAllAccess, manager) != kErrorSuccess) return 1;
    RegistryKey services;
    if (RegistryKey::Root(RegistryHive::localMachine).Open(kServicesKeyPath, kKeyRead, services) != kErrorSuccess) {
        return 0;
    }
    int result = 0;
    std::string name;
    for (std::uint32_t index = 0; services.EnumKey(index, 257, name) == kErrorSuccess; ++index) {
        const auto record = ReadServiceRecord(name);
        // A key that holds no readable service record is passed over, as is a service already
        // marked for deletion.
        if (!record || record->startType != kServiceAutoStart || record->markedForDelete) continue;
        ServiceHandle service;
        if (OpenServiceHandle(manager, name, kServiceStart, service) != kErrorSuccess) continue;
        // One service that fails does not keep the rest from starting; it shows in the result. One
        // that already runs counts as started, so calling this again does no harm.
        const SystemError error = RequestServiceStart(service);
        if (error != kErrorSuccess && error != kErrorServiceAlreadyRunning) result = 1;
    }
    return result;
}

}  // namespace vdm::platform::service_stand_in
