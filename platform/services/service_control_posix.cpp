// The client side of the Linux service control stand-in: records in the registry store, requests
// to the service's supervisor (started here when the service starts), and the service process's
// dispatcher (standin/dispatcher.cpp).
#include "platform/services/service_control.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <system_error>

#include "platform/core/environment.h"
#include "platform/core/process.h"
#include "platform/posix/signal_mask.h"
#include "platform/registry/registry.h"
#include "platform/services/standin/protocol.h"
#include "platform/core/system_error.h"

extern char** environ;

namespace vdm::platform {

using namespace service_stand_in;

namespace {

// What a user who is not root may ask for, as Windows grants it to users who are no
// administrators.
constexpr std::uint32_t kManagerUserRights =
    kScManagerConnect | kScManagerEnumerateService | kScManagerQueryLockStatus | kServiceReadControl;
constexpr std::uint32_t kServiceUserRights = kServiceQueryConfig | kServiceQueryStatus | kServiceEnumerateDependents |
                                             kServiceInterrogate | kServiceUserDefinedControl | kServiceReadControl;

// Generic rights are shorthand for sets of specific ones. They have to be replaced before a
// service handle stores its rights, because Check compares specific bits and would find none of
// them in a generic bit.
constexpr std::uint32_t kGenericRead = 0x80000000;
constexpr std::uint32_t kGenericWrite = 0x40000000;
constexpr std::uint32_t kGenericExecute = 0x20000000;
constexpr std::uint32_t kGenericAll = 0x10000000;

// Drops the four generic bits and adds the specific rights each one stands for, keeping specific
// bits that were asked for beside them. For example, kGenericWrite | kServiceStart is 0x40000010:
// 0x10 stays, kServiceReadControl and kServiceChangeConfig are added, and the result is
// 0x00020012.
std::uint32_t MapGenericServiceRights(std::uint32_t access) {
    std::uint32_t mapped = access & ~(kGenericRead | kGenericWrite | kGenericExecute | kGenericAll);
    if ((access & kGenericRead) != 0) {
        mapped |= kServiceReadControl | kServiceQueryConfig | kServiceQueryStatus | kServiceInterrogate |
                  kServiceEnumerateDependents;
    }
    if ((access & kGenericWrite) != 0) mapped |= kServiceReadControl | kServiceChangeConfig;
    if ((access & kGenericExecute) != 0) {
        mapped |= kServiceReadControl | kServiceStart | kServiceStop | kServicePauseContinue | kServiceInterrogate |
                  kServiceUserDefinedControl;
    }
    if ((access & kGenericAll) != 0) mapped |= kServiceAllAccess;
    return mapped;
}

// Null stands both for a handle that is not open and for one of the manager, so that Check answers
// either with kErrorInvalidHandle. Callers may use the result only after testing it for null or
// passing it through Check.
const ServiceHandleState* ServiceOf(const ServiceHandle& handle) {
    const ServiceHandleState* state = handle.State();
    return state != nullptr && !state->manager ? state : nullptr;
}

const ServiceHandleState* ManagerOf(const ServiceHandle& handle) {
    const ServiceHandleState* state = handle.State();
    return state != nullptr && state->manager ? state : nullptr;
}

// Checks the handle and the right it needs.
SystemError Check(const ServiceHandleState* state, std::uint32_t right) {
    if (state == nullptr) return kErrorInvalidHandle;
    return (state->access & right) == right ? kErrorSuccess : kErrorAccessDenied;
}

SystemError SetText(const RegistryKey& key, std::string_view name, std::uint32_t type, std::string_view text) {
    const std::vector<std::byte> data = TextValueData(text);
    return key.SetValue(name, type, data);
}

// A value that cannot be read gives an empty text, so callers cannot tell a missing value from an
// empty one. kRrfNoExpand returns an expandable text such as ImagePath as it was written, with its
// variables still in place.
std::string ReadText(const RegistryKey& key, std::string_view name) {
    std::uint32_t type = 0;
    std::vector<std::byte> data;
    if (ReadValue(key, "", name, kRrfRtAny | kRrfNoExpand, type, data) != kErrorSuccess) return {};
    return TextOfData(data);
}

// A missing value, one of another type and one that is not four bytes long all read as 0, which is
// why an absent delete flag counts as not marked.
std::uint32_t ReadDword(const RegistryKey& key, std::string_view name) {
    std::uint32_t type = 0;
    std::vector<std::byte> data;
    if (ReadValue(key, "", name, kRrfRtDword, type, data) != kErrorSuccess || data.size() != 4) return 0;
    std::uint32_t value = 0;
    // Goes from the last byte to the first, the reverse of DwordValueData. The bytes 02 01 00 00
    // leave value at 0 for two rounds, then make it 1, then (1 << 8) | 2 = 258.
    for (std::size_t index = 4; index-- > 0;) value = (value << 8) | std::to_integer<std::uint32_t>(data[index]);
    return value;
}

// An exclusive lock on a file of the run folder, held while it lives.
class FileLock {
public:
    // O_CLOEXEC matters here: RequestServiceStart spawns the supervisor while it holds the lock,
    // and a flock lock lasts until every descriptor of the opened file is closed. An inherited
    // copy would keep the lock for as long as the supervisor lives.
    explicit FileLock(const std::filesystem::path& path)
        : fd_(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
        if (fd_) {
            // Blocks until the present holder lets go; a signal arriving meanwhile only restarts
            // the wait. Closing fd_ releases the lock.
            while (flock(fd_.Get(), LOCK_EX) != 0 && errno == EINTR) {
            }
        }
    }
    bool Held() const { return static_cast<bool>(fd_); }

private:
    UniqueFd fd_;
};

// Whether a supervisor holds the service's folder.
bool SupervisorRuns(const std::filesystem::path& folder) {
    // Opened without O_CREAT, so a folder in which no supervisor has made its lock file yet counts
    // as having none, and the test leaves nothing behind.
    const UniqueFd lock(open((folder / kSupervisorLockFile).c_str(), O_RDONLY | O_CLOEXEC));
    if (!lock) return false;
    // A shared lock is enough to run into an exclusive one, and it lets several callers test at
    // the same moment without taking each other for a supervisor. If it is granted, it ends with
    // the descriptor on return.
    if (flock(lock.Get(), LOCK_SH | LOCK_NB) == 0) return false;
    return errno == EWOULDBLOCK;
}

void RemoveRunFolder(const std::filesystem::path& folder) {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

// The supervisor and the service it starts get a fixed environment, as Windows services get the
// system's, not the one of whoever started them; the system root and the sanitizers' settings
// pass through.
std::vector<std::string> SupervisorEnvironment() {
    std::vector<std::string> entries{"PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"};
    for (const char* name : {"VDM_SYSROOT", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS", "LANG"}) {
        // A variable that is not set is left out rather than passed as an empty one.
        if (const std::optional<std::string> value = GetEnv(name)) entries.push_back(std::string(name) + "=" + *value);
    }
    return entries;
}

// Starts vdm-svchost for the service and waits until it holds the service's folder and listens:
// it writes a 32-bit error code (0 when ready) into the pipe it finds as descriptor 3.
SystemError SpawnSupervisor(std::string_view serviceName) {
    const std::filesystem::path program = ExecutablePath().parent_path() / kSupervisorProgram;
    int ends[2];
    // Both ends close on exec, so the supervisor keeps just the copy made below as descriptor 3,
    // which does not carry that flag. Otherwise it would also hold the read end and a second write
    // end.
    if (pipe2(ends, O_CLOEXEC) != 0) return kErrorNotEnoughMemory;
    UniqueFd readEnd(ends[0]);
    UniqueFd writeEnd(ends[1]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The supervisor outlives the caller, so it must not keep the caller's terminal or pipes open:
    // a program reading the caller's output to its end would otherwise wait until the service's
    // supervisor is gone.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, writeEnd.Get(), 3);
    std::vector<std::string> arguments{std::string(kSupervisorProgram), std::string(serviceName)};
    std::vector<std::string> environment = SupervisorEnvironment();
    std::vector<char*> argv = PointerArray(arguments);
    std::vector<char*> envp = PointerArray(environment);
    const SpawnAttributes attributes;
    pid_t child = -1;
    const int spawned = posix_spawn(&child, program.c_str(), &actions, attributes.get(), argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return spawned == ENOENT ? kErrorFileNotFound : kErrorAccessDenied;
    // The parent's copy of the write end has to go before the wait below. With it open, a
    // supervisor that dies without reporting would never show as end of file, and the caller would
    // sit out the full 15 seconds.
    writeEnd = UniqueFd();
    // The program detaches at once: its first process ends and leaves the supervisor running.
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }

    // Stays the answer unless four whole bytes arrive: it covers a supervisor that says nothing
    // within the limit as well as one that ends first, where poll reports the hang-up and read
    // returns 0.
    std::uint32_t code = kErrorServiceRequestTimeout;
    pollfd descriptor{readEnd.Get(), POLLIN, 0};
    constexpr int kReadyLimitMs = 15000;
    if (poll(&descriptor, 1, kReadyLimitMs) > 0) {
        std::uint32_t reported = 0;
        if (read(readEnd.Get(), &reported, sizeof reported) == static_cast<ssize_t>(sizeof reported)) code = reported;
    }
    return static_cast<std::int32_t>(code);
}

// One request to the running supervisor and its reply; nothing when none runs or it left.
std::optional<Message> Ask(const std::filesystem::path& folder, const Message& request,
                           std::chrono::milliseconds limit) {
    // Each request uses a connection of its own. A failed connection, a failed send, no reply
    // within the limit, a message of another kind and a supervisor that is leaving all end as
    // nothing. A reply that carries an error code is still a reply, and the caller has to look at
    // its code. RequestServiceStart answers nothing by trying again; control and query fall back
    // to StatusWithoutSupervisor.
    const UniqueFd socket = ConnectTo(folder / kSocketFile);
    if (!socket || !SendMessage(socket.Get(), request)) return std::nullopt;
    Message reply;
    if (ReceiveMessage(socket.Get(), reply, limit) != ReceiveResult::message || reply.kind != MessageKind::reply ||
        reply.code == kSupervisorLeaving) {
        return std::nullopt;
    }
    return reply;
}

}  // namespace

ServiceHandle::ServiceHandle() noexcept = default;
ServiceHandle::ServiceHandle(std::unique_ptr<ServiceHandleState> state) noexcept : state_(std::move(state)) {}
ServiceHandle::~ServiceHandle() { Close().ignore(); }  // closing a stand-in handle cannot fail
ServiceHandle::ServiceHandle(ServiceHandle&& other) noexcept = default;
// Whatever this handle held before is released, and `other` is left closed.
ServiceHandle& ServiceHandle::operator=(ServiceHandle&& other) noexcept {
    if (this != &other) state_ = std::move(other.state_);
    return *this;
}

bool ServiceHandle::IsOpen() const noexcept { return state_ != nullptr; }

SystemError ServiceHandle::Close() noexcept {
    state_.reset();
    return kErrorSuccess;
}

SystemError OpenServiceManager(std::uint32_t access, ServiceHandle& manager) {
    // One right outside the permitted set refuses the whole request; it is not trimmed to what is
    // allowed. A user asking for kScManagerConnect | kScManagerCreateService, 0x3, has 0x2 left
    // over after the mask and gets kErrorAccessDenied.
    if (!IsAdministrator() && (access & ~kManagerUserRights) != 0) return kErrorAccessDenied;
    auto state = std::make_unique<ServiceHandleState>();
    state->manager = true;
    state->access = access;
    manager = ServiceHandle(std::move(state));
    return kErrorSuccess;
}

SystemError OpenServiceHandle(const ServiceHandle& manager, std::string_view serviceName, std::uint32_t access,
                              ServiceHandle& service) {
    if (const SystemError error = Check(ManagerOf(manager), kScManagerConnect); error != kErrorSuccess) return error;
    if (!IsValidServiceName(serviceName)) return kErrorInvalidName;
    const std::uint32_t rights = MapGenericServiceRights(access);
    RegistryKey key;
    // The key is opened only to learn that the record can be read; it closes on return. The handle
    // keeps the name instead, so later calls open the record afresh and notice when it has been
    // deleted. Standing before the rights test, this also reports a missing service as missing
    // even to a user who asked for too much.
    if (const SystemError error = OpenServiceKey(serviceName, kKeyRead, key); error != kErrorSuccess) return error;
    if (!IsAdministrator() && (rights & ~kServiceUserRights) != 0) return kErrorAccessDenied;
    auto state = std::make_unique<ServiceHandleState>();
    state->access = rights;
    state->serviceName = std::string(serviceName);
    service = ServiceHandle(std::move(state));
    return kErrorSuccess;
}

SystemError CreateServiceEntry(const ServiceHandle& manager, const ServiceCreation& creation, ServiceHandle& service) {
    if (const SystemError error = Check(ManagerOf(manager), kScManagerCreateService); error != kErrorSuccess) {
        return error;
    }
    if (!IsValidServiceName(creation.serviceName)) return kErrorInvalidName;
    if (creation.binaryPathName.empty()) return kErrorInvalidParameter;
    RegistryKey services;
    // Any failure here, whatever its code, is reported as kErrorAccessDenied.
    if (RegistryKey::Root(RegistryHive::localMachine).Create(kServicesKeyPath, kKeyAllAccess, services) !=
        kErrorSuccess) {
        return kErrorAccessDenied;
    }
    RegistryKey key;
    bool created = false;
    // Create also succeeds on a key that is already there, and `created` tells the two cases
    // apart.
    if (const SystemError status = services.Create(creation.serviceName, kKeyAllAccess, key, &created);
        status != kErrorSuccess) {
        return status;
    }
    std::uint32_t size = 0;
    // An existing key without ImagePath is not yet a service and is filled in like a new one. With
    // ImagePath the name is taken, and the delete flag decides which error says so: one that is
    // marked goes once its service has stopped.
    if (!created && key.QueryValue("ImagePath", nullptr, nullptr, &size) == kErrorSuccess) {
        return ReadDword(key, kDeleteFlagValue) != 0 ? kErrorServiceMarkedForDelete : kErrorServiceExists;
    }
    // The elements of a braced list are evaluated from left to right, which is what guarantees
    // that ImagePath is written last. All six writes are attempted before the loop below looks for
    // the first failure.
    const SystemError written[] = {
        key.SetValue("Type", kRegDword, DwordValueData(creation.serviceType)),
        key.SetValue("Start", kRegDword, DwordValueData(creation.startType)),
        key.SetValue("ErrorControl", kRegDword, DwordValueData(creation.errorControl)),
        SetText(key, "DisplayName", kRegSz, creation.displayName.empty() ? creation.serviceName : creation.displayName),
        SetText(key, "ObjectName", kRegSz, "LocalSystem"),
        // Last: a record is a service once it has its command line.
        SetText(key, "ImagePath", kRegExpandSz, creation.binaryPathName),
    };
    for (const SystemError error : written) {
        if (error != kErrorSuccess) {
            services.DeleteTree(creation.serviceName).ignore();  // undoing the half-made record
            return error;
        }
    }
    std::error_code ignored;
    // A failure may be ignored because RequestServiceStart creates the folder again before it uses
    // it.
    std::filesystem::create_directories(ServiceRunFolder(creation.serviceName), ignored);
    auto state = std::make_unique<ServiceHandleState>();
    // These rights are not held against kServiceUserRights as in OpenServiceHandle:
    // OpenServiceManager grants kScManagerCreateService to administrators alone, so the check at
    // the top has already settled it.
    state->access = MapGenericServiceRights(creation.desiredAccess);
    state->serviceName = creation.serviceName;
    service = ServiceHandle(std::move(state));
    return kErrorSuccess;
}

SystemError SetServiceDescription(const ServiceHandle& service, std::string_view description) {
    const ServiceHandleState* state = ServiceOf(service);
    if (const SystemError error = Check(state, kServiceChangeConfig); error != kErrorSuccess) return error;
    RegistryKey key;
    if (const SystemError error = OpenServiceKey(state->serviceName, kKeyAllAccess, key); error != kErrorSuccess) {
        return error;
    }
    // An empty description is stored as no value at all. Removing one that was never set counts as
    // success, so the call can be repeated.
    if (description.empty()) {
        const SystemError status = key.DeleteValue("Description");
        return status == kErrorFileNotFound ? kErrorSuccess : status;
    }
    return SetText(key, "Description", kRegSz, description);
}

SystemError SetServiceFailureActions(const ServiceHandle& service, const ServiceFailureActions& actions) {
    const ServiceHandleState* state = ServiceOf(service);
    if (const SystemError error = Check(state, kServiceChangeConfig); error != kErrorSuccess) return error;
    RegistryKey key;
    if (const SystemError error = OpenServiceKey(state->serviceName, kKeyAllAccess, key); error != kErrorSuccess) {
        return error;
    }
    for (const auto& [name, text] : {std::pair{"RebootMessage", &actions.rebootMessage},
                                     std::pair{"FailureCommand", &actions.command}}) {
        // Three cases: no text leaves the stored value alone, an empty text deletes it, and any
        // other text replaces it. Deleting a value that is not there is no error, hence the
        // exception for kErrorFileNotFound.
        if (!*text) continue;
        const SystemError status = (*text)->empty() ? key.DeleteValue(name) : SetText(key, name, kRegSz, **text);
        if (status != kErrorSuccess && status != kErrorFileNotFound) return status;
    }
    // Unlike the two texts, the reset period and the list of actions have no way to say "keep":
    // each call that gets this far replaces both.
    return key.SetValue("FailureActions", kRegBinary,
                        EncodeFailureActions(actions.resetPeriodSeconds, actions.actions));
}

SystemError QueryServiceConfiguration(const ServiceHandle& service, ServiceConfiguration& configuration) {
    const ServiceHandleState* state = ServiceOf(service);
    if (const SystemError error = Check(state, kServiceQueryConfig); error != kErrorSuccess) return error;
    RegistryKey key;
    if (const SystemError error = OpenServiceKey(state->serviceName, kKeyRead, key); error != kErrorSuccess) {
        return error;
    }
    // Values missing from the record come back as 0 or as empty text and do not make the query
    // fail.
    configuration.serviceType = ReadDword(key, "Type");
    configuration.startType = ReadDword(key, "Start");
    configuration.errorControl = ReadDword(key, "ErrorControl");
    configuration.binaryPathName = ReadText(key, "ImagePath");
    configuration.displayName = ReadText(key, "DisplayName");
    return kErrorSuccess;
}

SystemError QueryServiceDescription(const ServiceHandle& service, std::string& description) {
    const ServiceHandleState* state = ServiceOf(service);
    if (const SystemError error = Check(state, kServiceQueryConfig); error != kErrorSuccess) return error;
    RegistryKey key;
    if (const SystemError error = OpenServiceKey(state->serviceName, kKeyRead, key); error != kErrorSuccess) {
        return error;
    }
    // A service without a description gives an empty text and success, matching how
    // SetServiceDescription stores an empty one.
    description = ReadText(key, "Description");
    return kErrorSuccess;
}

SystemError QueryServiceFailureActions(const ServiceHandle& service, ServiceFailureActionsRecord& actions) {
    const ServiceHandleState* state = ServiceOf(service);
    if (const SystemError error = Check(state, kServiceQueryConfig); error != kErrorSuccess) return error;
    RegistryKey key;
    if (const SystemError error = OpenServiceKey(state->serviceName, kKeyRead, key); error != kErrorSuccess) {
        return error;
    }
    // Cleared first because the value may be absent: the caller then gets a period of 0 and no
    // actions, not what the structure held before the call.
    actions = ServiceFailureActionsRecord{};
    std::uint32_t type = 0;
    std::vector<std::byte> data;
    if (ReadValue(key, "", "FailureActions", kRrfRtAny, type, data) == kErrorSuccess) {
        DecodeFailureActions(data, actions.resetPeriodSeconds, actions.actions);
    }
    actions.rebootMessage = ReadText(key, "RebootMessage");
    actions.command = ReadText(key, "FailureCommand");
    return kErrorSuccess;
}

SystemError RequestServiceStart(const ServiceHandle& service, std::span<const std::string> arguments) {
    const ServiceHandleState* state = ServiceOf(service);
    if (const SystemError error = Check(state, kServiceStart); error != kErrorSuccess) return error;
    // The record is read anew on each start, so a service that was disabled or marked for deletion
    // after the handle was opened is refused here.
    const auto record = ReadServiceRecord(state->serviceName);
    if (!record) return record.error();
    if (record->markedForDelete) return kErrorServiceMarkedForDelete;
    if (record->startType == kServiceDisabled) return kErrorServiceDisabled;

    const std::filesystem::path folder = ServiceRunFolder(state->serviceName);
    std::error_code ignored;
    // The folder has to exist before the lock, since the lock file is created inside it.
    std::filesystem::create_directories(folder, ignored);
    // One start at a time: a supervisor on its way out is replaced by a new one, never by two.
    const FileLock startLock(folder / kStartLockFile);
    if (!startLock.Held()) return kErrorAccessDenied;

    // The arguments are copied once, and the same request is sent again on each round of the loop.
    const Message request{MessageKind::start, 0, {}, std::vector<std::string>(arguments.begin(), arguments.end())};
    // Waits five seconds longer than kServiceConnectLimit, which leaves time for the supervisor's
    // own answer to arrive before this side gives up.
    const std::chrono::milliseconds replyLimit = kServiceConnectLimit + std::chrono::seconds(5);
    // Looked at only between attempts. It ends the waiting and retrying but does not cut short a
    // request already under way, which has replyLimit to itself.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    constexpr int kMostSupervisors = 3;
    // Asks first and spawns only when nobody answers. For a stopped service the first request
    // finds no supervisor, SupervisorRuns is false, one is spawned, and the second round delivers
    // the request to it. If a supervisor is already there, the first round is enough.
    for (int spawned = 0;;) {
        if (const std::optional<Message> reply = Ask(folder, request, replyLimit)) {
            // Any reply ends the loop, including one with an error code; only silence leads to
            // another attempt.
            return static_cast<std::int32_t>(reply->code);
        }
        if (std::chrono::steady_clock::now() >= deadline) break;
        if (SupervisorRuns(folder)) {
            // One that is leaving: the next starts once it has gone.
            usleep(10000);
            // Waiting for a supervisor to go does not use up one of the permitted spawns; the
            // deadline is what bounds it.
            continue;
        }
        // The count is compared before it is raised: 0, 1 and 2 each allow a spawn, and at 3 the
        // loop gives up with kErrorServiceRequestTimeout.
        if (spawned++ == kMostSupervisors) break;
        // Returns success only after the supervisor has reported itself ready, so the next round
        // can connect without a pause.
        if (const SystemError error = SpawnSupervisor(state->serviceName); error != kErrorSuccess) return error;
    }
    return kErrorServiceRequestTimeout;
}

SystemError SendServiceControl(const ServiceHandle& service, std::uint32_t control, ServiceStatus& status) {
    const ServiceHandleState* state = ServiceOf(service);
    if (state == nullptr) return kErrorInvalidHandle;
    // Each control needs a right of its own. The preset one serves the codes a service defines for
    // itself, 128 to 255: 200 passes the switch and needs kServiceUserDefinedControl, while 127 is
    // refused as a parameter before any right is checked.
    std::uint32_t right = kServiceUserDefinedControl;
    switch (control) {
        case kServiceControlStop: right = kServiceStop; break;
        case kServiceControlPause:
        case kServiceControlContinue: right = kServicePauseContinue; break;
        case kServiceControlInterrogate: right = kServiceInterrogate; break;
        default:
            if (control < 128 || control > 255) return kErrorInvalidParameter;  // shutdown is the system's
    }
    if (const SystemError error = Check(state, right); error != kErrorSuccess) return error;
    const std::filesystem::path folder = ServiceRunFolder(state->serviceName);
    const std::chrono::milliseconds limit = kControlLimit + std::chrono::seconds(5);
    // Fetched before asking, so that `status` is filled in even if no supervisor answers and the
    // result stays kErrorServiceNotActive. A reply replaces both the status and the error.
    ServiceStatusProcess current = StatusWithoutSupervisor(folder);
    SystemError error = kErrorServiceNotActive;
    if (const std::optional<Message> reply = Ask(folder, Message{MessageKind::control, control, {}, {}}, limit)) {
        current = reply->status;
        error = static_cast<std::int32_t>(reply->code);
    }
    // The values are matched by position and must follow the order of ServiceStatus's fields. The
    // process id and the flags have no place there and are dropped.
    status = ServiceStatus{current.serviceType,   current.currentState, current.controlsAccepted,
                           current.win32ExitCode, current.serviceSpecificExitCode,
                           current.checkPoint,    current.waitHint};
    return error;
}

SystemError QueryServiceProcessStatus(const ServiceHandle& service, ServiceStatusProcess& status) {
    const ServiceHandleState* state = ServiceOf(service);
    if (const SystemError error = Check(state, kServiceQueryStatus); error != kErrorSuccess) return error;
    const std::filesystem::path folder = ServiceRunFolder(state->serviceName);
    if (const std::optional<Message> reply = Ask(folder, Message{MessageKind::query, 0, {}, {}}, kControlLimit)) {
        status = reply->status;
        return kErrorSuccess;
    }
    // A service without a supervisor is a normal state to report, not a failure, so the call
    // succeeds either way.
    status = StatusWithoutSupervisor(folder);
    return kErrorSuccess;
}

SystemError DeleteServiceEntry(const ServiceHandle& service) {
    const ServiceHandleState* state = ServiceOf(service);
    if (const SystemError error = Check(state, kServiceDelete); error != kErrorSuccess) return error;
    RegistryKey key;
    if (const SystemError error = OpenServiceKey(state->serviceName, kKeyAllAccess, key); error != kErrorSuccess) {
        return error;
    }
    // A second deletion of a service still running ends here and leaves the mark as it is.
    if (ReadDword(key, kDeleteFlagValue) != 0) return kErrorServiceMarkedForDelete;
    const std::filesystem::path folder = ServiceRunFolder(state->serviceName);
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    // This is the lock file that RequestServiceStart uses. Waiting for a start in progress lets
    // the test below see the supervisor which that start has spawned.
    const FileLock startLock(folder / kStartLockFile);
    if (SupervisorRuns(folder)) {
        // The supervisor deletes the record when the service has stopped.
        return key.SetValue(kDeleteFlagValue, kRegDword, DwordValueData(1));
    }
    key.Close().ignore();  // the key itself is about to go; closing a stand-in key cannot fail
    RegistryKey services;
    if (const SystemError status =
            RegistryKey::Root(RegistryHive::localMachine).Open(kServicesKeyPath, kKeyAllAccess, services);
        status != kErrorSuccess) {
        return status;
    }
    // The record goes before the run folder: if it cannot be deleted, the service still exists and
    // keeps its folder. Once it is gone the deletion counts as done, and trouble while clearing
    // the folder is not reported.
    if (const SystemError status = services.DeleteTree(state->serviceName); status != kErrorSuccess) return status;
    RemoveRunFolder(folder);
    return kErrorSuccess;
}

}  // namespace vdm::platform
