// What the Linux service control stand-in's parts share: the client calls (service_control_posix),
// the dispatcher in the service's process, and the supervisor program (vdm-svchost). Service
// records live in the registry store; a running service has a folder
// <root>/run/vdm/services/<folded name>/ with the supervisor's socket, its lock and process id,
// the start lock of the clients and the last status. Every exchange on the socket is one datagram
// of a SOCK_SEQPACKET connection.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/system_error.h"
#include "platform/registry/registry.h"
#include "platform/registry/standin/store.h"
#include "platform/services/service_control.h"

namespace vdm::platform {

// What a handle of the stand-in holds: the rights it was granted and, for a service, its name.
struct ServiceHandleState {
    bool manager = false;
    std::uint32_t access = 0;
    std::string serviceName;
};

}  // namespace vdm::platform

namespace vdm::platform::service_stand_in {

inline constexpr std::string_view kServicesKeyPath = "SYSTEM\\CurrentControlSet\\Services";
inline constexpr std::string_view kSupervisorProgram = "vdm-svchost";

// Handed by the supervisor to the service's process: the service it runs and the one-time token
// its dispatcher proves itself with.
inline constexpr std::string_view kServiceNameVariable = "VDM_SERVICE_NAME";
inline constexpr std::string_view kServiceTokenVariable = "VDM_SERVICE_TOKEN";

// Values of a service record beyond the ones Windows documents: a running service that was
// deleted carries the mark until it stops.
inline constexpr std::string_view kDeleteFlagValue = "DeleteFlag";

// Files in a service's run folder.
inline constexpr std::string_view kSocketFile = "socket";
inline constexpr std::string_view kStatusFile = "status";
inline constexpr std::string_view kSupervisorLockFile = "supervisor.lock";
inline constexpr std::string_view kSupervisorPidFile = "supervisor.pid";
inline constexpr std::string_view kStartLockFile = "start.lock";
// The failure count and the time of the last failure, kept across the service's supervisors.
inline constexpr std::string_view kFailuresFile = "failures";

// How long a started process has to connect its dispatcher, and a control handler to return.
inline constexpr std::chrono::seconds kServiceConnectLimit{30};
inline constexpr std::chrono::seconds kControlLimit{30};

// <root>/run/vdm/services, and one service's folder in it (the name folded as the registry
// compares it, so that any spelling of the name finds the same folder).
std::filesystem::path ServicesRunFolder();
std::filesystem::path ServiceRunFolder(std::string_view serviceName);
// Where the supervisor writes its own lines and the service's standard output and error.
std::filesystem::path ServiceLogFile(std::string_view serviceName);

// Names Windows accepts: not empty, at most 256 characters, no "/" or "\".
bool IsValidServiceName(std::string_view serviceName);

// Whether the calling process may change services (effective user id 0).
bool IsAdministrator();

// UTF-8 from REG_SZ data (a terminating null dropped).
std::string TextOfData(std::span<const std::byte> data);

// The FailureActions value as Windows lays it out: reset period, three unused words, the number of
// actions, then a type and a delay (milliseconds) per action, each a little-endian 32-bit word.
std::vector<std::byte> EncodeFailureActions(std::uint32_t resetPeriodSeconds, std::span<const ServiceAction> actions);
bool DecodeFailureActions(std::span<const std::byte> data, std::uint32_t& resetPeriodSeconds,
                          std::vector<ServiceAction>& actions);

// A service's key below HKLM\SYSTEM\CurrentControlSet\Services: kErrorServiceDoesNotExist when
// there is none or it is no service (no ImagePath).
SystemError OpenServiceKey(std::string_view serviceName, std::uint32_t access, RegistryKey& key);

struct ServiceRecord {
    std::string imagePath;
    std::uint32_t startType = 0;
    bool markedForDelete = false;
    std::uint32_t resetPeriodSeconds = 0;
    std::vector<ServiceAction> actions;
};
SystemResult<ServiceRecord> ReadServiceRecord(std::string_view serviceName);

// The status of a service that does not run.
ServiceStatusProcess StoppedStatus(std::uint32_t win32ExitCode = 0);
// The last status the supervisor published, kept for queries while none runs.
void WriteStatusFile(const std::filesystem::path& folder, const ServiceStatusProcess& status);
std::optional<ServiceStatusProcess> ReadStatusFile(const std::filesystem::path& folder);
// The status of a service no supervisor runs for: the stored one when it is "stopped", else (its
// supervisor died with it) a plain stopped status.
ServiceStatusProcess StatusWithoutSupervisor(const std::filesystem::path& folder);

// Windows' rules for splitting a command line into words (a program path in quotes; backslashes
// escape quotes in the arguments).
std::vector<std::string> SplitCommandLine(std::string_view commandLine);

enum class MessageKind : std::uint32_t {
    // client -> supervisor
    query = 1,      // reply: the status
    control = 2,    // code: the control; reply: error code and status
    start = 3,      // texts: the arguments; reply: error code and status
    subscribe = 4,  // then status messages, the current one first
    hello = 5,      // from the dispatcher; texts: the token
    // supervisor -> client
    reply = 6,
    status = 7,
    // supervisor -> dispatcher
    startService = 8,  // texts: the service's arguments, its name first
    // dispatcher -> supervisor
    statusReport = 9,
    controlDone = 10,
};

// Reply code of a supervisor that is on its way out: the client starts a new one.
inline constexpr std::uint32_t kSupervisorLeaving = 0xFFFFFFFF;

struct Message {
    MessageKind kind = MessageKind::query;
    std::uint32_t code = 0;
    ServiceStatusProcess status{};
    std::vector<std::string> texts;
};

inline constexpr std::size_t kMaximumMessageSize = 65536;

std::vector<std::byte> EncodeMessage(const Message& message);
std::optional<Message> DecodeMessage(std::span<const std::byte> bytes);

// One message; false when the peer is gone, or (not waiting) its queue is full.
bool SendMessage(int socket, const Message& message, bool wait = true);

enum class ReceiveResult { message, closed, timeout, cancelled };
// Waits for one message, for ever without a time-out; `cancel` (an eventfd, or -1) ends the wait.
ReceiveResult ReceiveMessage(int socket, Message& message, std::optional<std::chrono::milliseconds> timeout,
                             int cancel = -1);

// A connection to the socket at `path`; an empty UniqueFd (errno set) when nobody listens there.
UniqueFd ConnectTo(const std::filesystem::path& path);
// A listening socket bound at `path` (which must not exist).
UniqueFd ListenAt(const std::filesystem::path& path);

struct PeerCredentials {
    pid_t pid = 0;
    uid_t uid = 0;
};
std::optional<PeerCredentials> PeerOf(int socket);

// The pointer array execve takes: each string's characters, then a null pointer.
std::vector<char*> PointerArray(std::vector<std::string>& strings);

}  // namespace vdm::platform::service_stand_in
