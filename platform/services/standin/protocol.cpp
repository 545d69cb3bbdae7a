#include "platform/services/standin/protocol.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/registry/standin/names.h"
#include "platform/core/system_error.h"
#include "platform/core/system_root.h"
#include "platform/core/text.h"

namespace vdm::platform::service_stand_in {

namespace {

// Appends four bytes, lowest first: 0x01020304 becomes 04 03 02 01, whatever the byte order of the
// machine.
void PutU32(std::vector<std::byte>& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::byte>((value >> shift) & 0xFF));
}

// Reads from the highest byte down to rebuild the value. It does not check the length, so the
// caller must know that four bytes exist at `offset`.
std::uint32_t GetU32(std::span<const std::byte> bytes, std::size_t offset) {
    std::uint32_t value = 0;
    for (std::size_t index = 4; index-- > 0;) {
        value = (value << 8) | std::to_integer<std::uint32_t>(bytes[offset + index]);
    }
    return value;
}

// The run folder and the log file both take their names from here, so they stay matched for one
// service.
std::string FoldedFileName(std::string_view serviceName) {
    return registry_store::KeyFileName(ToUtf8(registry_store::FoldName(FromUtf8(serviceName))));
}

// Must equal the number of fields listed in PutStatus and GetStatus. It also sets the size of the
// status file, 4 * 9 = 36 bytes, and the fixed part of a message.
constexpr std::size_t kStatusWords = 9;

// The order of the fields is the stored format, and GetStatus lists them in the same order.
void PutStatus(std::vector<std::byte>& out, const ServiceStatusProcess& status) {
    for (const std::uint32_t word : {status.serviceType, status.currentState, status.controlsAccepted,
                                     status.win32ExitCode, status.serviceSpecificExitCode, status.checkPoint,
                                     status.waitHint, status.processId, status.serviceFlags}) {
        PutU32(out, word);
    }
}

// The caller makes sure that 36 bytes exist from `offset` on.
ServiceStatusProcess GetStatus(std::span<const std::byte> bytes, std::size_t offset) {
    ServiceStatusProcess status;
    std::uint32_t* words[] = {&status.serviceType,   &status.currentState,
                              &status.controlsAccepted, &status.win32ExitCode,
                              &status.serviceSpecificExitCode, &status.checkPoint,
                              &status.waitHint,      &status.processId,
                              &status.serviceFlags};
    for (std::size_t index = 0; index < kStatusWords; ++index) *words[index] = GetU32(bytes, offset + 4 * index);
    return status;
}

// A socket address for `path`. Paths longer than sun_path go through the folder's descriptor
// (/proc/self/fd/N/name), which `folder` then keeps open for the call.
bool AddressOf(const std::filesystem::path& path, sockaddr_un& address, UniqueFd& folder) {
    address = sockaddr_un{};
    address.sun_family = AF_UNIX;
    std::string text = path.string();
    // The terminating zero needs room as well, so a path exactly as long as sun_path already takes
    // the detour.
    if (text.size() >= sizeof address.sun_path) {
        // O_PATH is enough to name the folder through its descriptor and does not need read
        // permission on it.
        folder = UniqueFd(open(path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!folder) return false;
        text = "/proc/self/fd/" + std::to_string(folder.Get()) + "/" + path.filename().string();
        // The detour shortens only the folder part; a very long file name can still be too much.
        if (text.size() >= sizeof address.sun_path) {
            errno = ENAMETOOLONG;
            return false;
        }
    }
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return true;
}

}  // namespace

std::filesystem::path ServicesRunFolder() { return SystemRoot() / "run" / "vdm" / "services"; }

std::filesystem::path ServiceRunFolder(std::string_view serviceName) {
    return ServicesRunFolder() / FoldedFileName(serviceName);
}

std::filesystem::path ServiceLogFile(std::string_view serviceName) {
    return SystemRoot() / "var" / "log" / "vdm" / "services" / (FoldedFileName(serviceName) + ".log");
}

bool IsValidServiceName(std::string_view serviceName) {
    // The limit counts the characters of the converted text, not the UTF-8 bytes, so a name of 200
    // two-byte letters is accepted although it takes 400 bytes.
    if (serviceName.empty() || FromUtf8(serviceName).size() > 256) return false;
    // The name becomes part of a registry key path, where a backslash would lead to a deeper key.
    return serviceName.find_first_of("/\\") == std::string_view::npos;
}

bool IsAdministrator() { return geteuid() == 0; }

std::string TextOfData(std::span<const std::byte> data) {
    std::u16string wide;
    // Joins two bytes to a UTF-16 unit, low byte first, and drops an odd byte at the end. With the
    // terminators removed below, 41 00 42 00 00 00 gives "AB".
    for (std::size_t index = 0; index + 1 < data.size(); index += 2) {
        wide.push_back(static_cast<char16_t>(std::to_integer<unsigned>(data[index]) |
                                             (std::to_integer<unsigned>(data[index + 1]) << 8)));
    }
    while (!wide.empty() && wide.back() == u'\0') wide.pop_back();
    return ToUtf8(wide);
}

// Writes a header of five words, with the reset period first and the count fourth, then two words
// for each action. Two actions take 20 + 2 * 8 = 36 bytes. DecodeFailureActions does not read the
// zero words.
std::vector<std::byte> EncodeFailureActions(std::uint32_t resetPeriodSeconds, std::span<const ServiceAction> actions) {
    std::vector<std::byte> data;
    PutU32(data, resetPeriodSeconds);
    PutU32(data, 0);
    PutU32(data, 0);
    PutU32(data, static_cast<std::uint32_t>(actions.size()));
    PutU32(data, 0);
    for (const ServiceAction& action : actions) {
        PutU32(data, action.type);
        PutU32(data, action.delayMilliseconds);
    }
    return data;
}

// On false both outputs are untouched, because the checks come before the first assignment.
bool DecodeFailureActions(std::span<const std::byte> data, std::uint32_t& resetPeriodSeconds,
                          std::vector<ServiceAction>& actions) {
    constexpr std::size_t kHeader = 20;
    if (data.size() < kHeader) return false;
    const std::uint32_t count = GetU32(data, 12);
    // Dividing the room that is left avoids the overflow that multiplying a huge count could
    // cause. With 36 bytes, (36 - 20) / 8 allows at most 2 actions; bytes after the last action
    // are ignored.
    if (count > (data.size() - kHeader) / 8) return false;
    resetPeriodSeconds = GetU32(data, 0);
    actions.clear();
    for (std::uint32_t index = 0; index < count; ++index) {
        actions.push_back(ServiceAction{GetU32(data, kHeader + 8 * index), GetU32(data, kHeader + 8 * index + 4)});
    }
    return true;
}

// Sets `key` only on success. Denied access to the service's key is reported as such, while other
// failures to open it count as a service that does not exist.
SystemError OpenServiceKey(std::string_view serviceName, std::uint32_t access, RegistryKey& key) {
    if (!IsValidServiceName(serviceName)) return kErrorInvalidName;
    RegistryKey services;
    if (RegistryKey::Root(RegistryHive::localMachine).Open(kServicesKeyPath, kKeyRead, services) != kErrorSuccess) {
        return kErrorServiceDoesNotExist;
    }
    RegistryKey opened;
    const SystemError status = services.Open(serviceName, access, opened);
    if (status == kErrorAccessDenied) return kErrorAccessDenied;
    if (status != kErrorSuccess) return kErrorServiceDoesNotExist;
    std::uint32_t size = 0;
    // A key without an ImagePath value is not taken for a service. Only its presence is asked for,
    // so no buffer is passed.
    if (opened.QueryValue("ImagePath", nullptr, nullptr, &size) != kErrorSuccess) return kErrorServiceDoesNotExist;
    key = std::move(opened);
    return kErrorSuccess;
}

// Fails only if the key cannot be opened. A value that is missing or malformed leaves its field at
// the default of ServiceRecord.
SystemResult<ServiceRecord> ReadServiceRecord(std::string_view serviceName) {
    RegistryKey key;
    if (const SystemError error = OpenServiceKey(serviceName, kKeyRead, key); error != kErrorSuccess) {
        return std::unexpected(error);
    }
    ServiceRecord record;
    std::uint32_t type = 0;
    std::vector<std::byte> data;
    // Read without expansion, so variable references in the path stay as they were stored.
    if (ReadValue(key, "", "ImagePath", kRrfRtAny | kRrfNoExpand, type, data) == kErrorSuccess) {
        record.imagePath = TextOfData(data);
    }
    // GetU32 does not check the length, so the size is tested before it is called.
    if (ReadValue(key, "", "Start", kRrfRtDword, type, data) == kErrorSuccess && data.size() == 4) {
        record.startType = GetU32(data, 0);
    }
    if (ReadValue(key, "", kDeleteFlagValue, kRrfRtDword, type, data) == kErrorSuccess && data.size() == 4) {
        record.markedForDelete = GetU32(data, 0) != 0;
    }
    if (ReadValue(key, "", "FailureActions", kRrfRtAny, type, data) == kErrorSuccess) {
        // The result can be ignored: data that does not decode leaves the record as it was.
        DecodeFailureActions(data, record.resetPeriodSeconds, record.actions);
    }
    return record;
}

ServiceStatusProcess StoppedStatus(std::uint32_t win32ExitCode) {
    ServiceStatusProcess status;
    status.serviceType = kServiceWin32OwnProcess;
    status.currentState = kServiceStopped;
    status.win32ExitCode = win32ExitCode;
    return status;
}

void WriteStatusFile(const std::filesystem::path& folder, const ServiceStatusProcess& status) {
    std::vector<std::byte> bytes;
    PutStatus(bytes, status);
    // Written under another name and then renamed, so a reader finds the old status or the new
    // one, never half of one. The process id keeps writers in different processes from sharing a
    // temporary file.
    const std::filesystem::path temporary = folder / ("~status." + std::to_string(getpid()));
    const UniqueFd file(open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!file) return;
    const bool written = write(file.Get(), bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    // The rename is tried only after a full write. If either fails, the temporary file is removed
    // and the previous status stays; the caller is not told.
    if (!written || rename(temporary.c_str(), (folder / kStatusFile).c_str()) != 0) unlink(temporary.c_str());
}

std::optional<ServiceStatusProcess> ReadStatusFile(const std::filesystem::path& folder) {
    const UniqueFd file(open((folder / kStatusFile).c_str(), O_RDONLY | O_CLOEXEC));
    if (!file) return std::nullopt;
    std::byte bytes[4 * kStatusWords];
    // A shorter file is treated like a missing one, so GetStatus gets all 36 bytes.
    if (read(file.Get(), bytes, sizeof bytes) != static_cast<ssize_t>(sizeof bytes)) return std::nullopt;
    return GetStatus(bytes, 0);
}

ServiceStatusProcess StatusWithoutSupervisor(const std::filesystem::path& folder) {
    const std::optional<ServiceStatusProcess> stored = ReadStatusFile(folder);
    // Without a supervisor the service cannot be running, so a stored state such as running is out
    // of date. Only a stored stopped status is returned, because it carries the exit codes.
    return stored && stored->currentState == kServiceStopped ? *stored : StoppedStatus();
}

// The first word follows simpler rules than the rest. For example, "/opt/my app/run" -v "a b"
// gives three words: /opt/my app/run, -v and a b. An empty line gives none.
std::vector<std::string> SplitCommandLine(std::string_view commandLine) {
    std::vector<std::string> words;
    std::size_t at = 0;
    const auto isBlank = [](char character) { return character == ' ' || character == '\t'; };
    // The program: everything up to the closing quote, or up to the first blank; no escapes.
    if (at < commandLine.size()) {
        std::string program;
        if (commandLine[at] == '"') {
            const std::size_t end = commandLine.find('"', at + 1);
            // Without a closing quote the program is the whole rest of the line, and no arguments
            // follow.
            program = std::string(commandLine.substr(at + 1, end == std::string_view::npos ? end : end - at - 1));
            at = end == std::string_view::npos ? commandLine.size() : end + 1;
        } else {
            while (at < commandLine.size() && !isBlank(commandLine[at])) program.push_back(commandLine[at++]);
        }
        // Pushed even when empty, so a line that begins with a blank has an empty first word and
        // the arguments keep their places.
        words.push_back(program);
    }
    for (;;) {
        while (at < commandLine.size() && isBlank(commandLine[at])) ++at;
        if (at >= commandLine.size()) break;
        std::string word;
        bool quoted = false;
        // A blank ends the word only outside quotes.
        while (at < commandLine.size() && (quoted || !isBlank(commandLine[at]))) {
            if (commandLine[at] == '\\') {
                // Backslashes are counted first, because their meaning depends on whether a quote
                // follows the run.
                std::size_t backslashes = 0;
                while (at < commandLine.size() && commandLine[at] == '\\') {
                    ++backslashes;
                    ++at;
                }
                if (at < commandLine.size() && commandLine[at] == '"') {
                    // 2n backslashes and a quote: n backslashes and the quote opens or closes;
                    // 2n + 1: n backslashes and a literal quote.
                    word.append(backslashes / 2, '\\');
                    // Three backslashes and a quote give one backslash and a literal quote. With
                    // two, the quote is left in place and the next round treats it as opening or
                    // closing.
                    if (backslashes % 2 == 1) {
                        word.push_back('"');
                        ++at;
                    }
                } else {
                    // No quote follows, so the backslashes stand for themselves and paths need no
                    // doubling.
                    word.append(backslashes, '\\');
                }
            } else if (commandLine[at] == '"') {
                // The word stays quoted after the pair: "a""b c" is the single word a"b c.
                if (quoted && at + 1 < commandLine.size() && commandLine[at + 1] == '"') {
                    word.push_back('"');  // "" inside quotes is one quote
                    at += 2;
                } else {
                    quoted = !quoted;
                    ++at;
                }
            } else {
                word.push_back(commandLine[at++]);
            }
        }
        // A word of just two quotes arrives here empty and still counts as an argument.
        words.push_back(std::move(word));
    }
    return words;
}

// The fixed part is kind, code, nine status words and the number of texts, 12 words or 48 bytes.
// Each text follows as its length and its bytes, so a message with one text of five bytes takes 48
// + 4 + 5 = 57.
std::vector<std::byte> EncodeMessage(const Message& message) {
    std::vector<std::byte> bytes;
    PutU32(bytes, static_cast<std::uint32_t>(message.kind));
    PutU32(bytes, message.code);
    PutStatus(bytes, message.status);
    PutU32(bytes, static_cast<std::uint32_t>(message.texts.size()));
    for (const std::string& text : message.texts) {
        PutU32(bytes, static_cast<std::uint32_t>(text.size()));
        for (const char character : text) bytes.push_back(static_cast<std::byte>(character));
    }
    return bytes;
}

std::optional<Message> DecodeMessage(std::span<const std::byte> bytes) {
    constexpr std::size_t kFixed = 4 * (3 + kStatusWords);
    if (bytes.size() < kFixed) return std::nullopt;
    Message message;
    // The number is not checked against the known kinds; the receiver compares it with those it
    // expects.
    message.kind = static_cast<MessageKind>(GetU32(bytes, 0));
    message.code = GetU32(bytes, 4);
    message.status = GetStatus(bytes, 8);
    const std::uint32_t count = GetU32(bytes, kFixed - 4);
    std::size_t at = kFixed;
    for (std::uint32_t index = 0; index < count; ++index) {
        // `at` never passes the end, so the subtraction cannot wrap, as adding a huge length to
        // `at` might.
        if (bytes.size() - at < 4) return std::nullopt;
        const std::uint32_t length = GetU32(bytes, at);
        at += 4;
        // Tested before the string is made, so a false length cannot cause a large allocation.
        if (bytes.size() - at < length) return std::nullopt;
        std::string text(length, '\0');
        std::memcpy(text.data(), bytes.data() + at, length);
        message.texts.push_back(std::move(text));
        at += length;
    }
    // Bytes left over mean that the sender used another layout, so the message is refused.
    if (at != bytes.size()) return std::nullopt;
    return message;
}

bool SendMessage(int socket, const Message& message, bool wait) {
    const std::vector<std::byte> bytes = EncodeMessage(message);
    // ReceiveMessage has a buffer of exactly this size and would treat a longer packet as a closed
    // connection.
    if (bytes.size() > kMaximumMessageSize) return false;
    for (;;) {
        // MSG_NOSIGNAL turns a vanished peer into an error instead of a SIGPIPE that would end the
        // process. With `wait` false, a full socket buffer makes the call return false at once.
        const ssize_t sent = send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL | (wait ? 0 : MSG_DONTWAIT));
        if (sent == static_cast<ssize_t>(bytes.size())) return true;
        if (sent < 0 && errno == EINTR) continue;
        return false;
    }
}

ReceiveResult ReceiveMessage(int socket, Message& message, std::optional<std::chrono::milliseconds> timeout,
                             int cancel) {
    using Clock = std::chrono::steady_clock;
    // Fixed once, so interrupted or empty rounds of the loop do not lengthen the wait. Without a
    // timeout the function waits until something happens.
    const auto deadline = timeout ? Clock::now() + *timeout : Clock::time_point::max();
    for (;;) {
        int wait = -1;
        if (timeout) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            // A deadline already passed must become 0, since poll takes a negative number as no
            // limit.
            wait = static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
        }
        pollfd descriptors[2] = {{socket, POLLIN, 0}, {cancel, POLLIN, 0}};
        const int ready = poll(descriptors, cancel >= 0 ? 2 : 1, wait);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return ReceiveResult::closed;
        }
        if (ready == 0) {
            // The remaining time is cut to whole milliseconds, so poll can return slightly early;
            // the loop then goes on until the deadline has really passed.
            if (timeout && Clock::now() >= deadline) return ReceiveResult::timeout;
            continue;
        }
        // Looked at before the socket, so a cancel wins over a message that is waiting as well.
        // The descriptor is not read here, so this call does not reset it.
        if (cancel >= 0 && (descriptors[1].revents & POLLIN) != 0) return ReceiveResult::cancelled;
        std::vector<std::byte> buffer(kMaximumMessageSize);
        // MSG_TRUNC makes recv return the packet's real length even if it was cut, which is how
        // the next test but one notices an oversized packet.
        const ssize_t got = recv(socket, buffer.data(), buffer.size(), MSG_DONTWAIT | MSG_TRUNC);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        // Zero is the peer's end of the connection. Errors and oversized packets are reported in
        // the same way, and `message` is not changed.
        if (got <= 0 || static_cast<std::size_t>(got) > buffer.size()) return ReceiveResult::closed;
        buffer.resize(static_cast<std::size_t>(got));
        std::optional<Message> decoded = DecodeMessage(buffer);
        if (!decoded) return ReceiveResult::closed;  // not a peer of ours
        message = std::move(*decoded);
        return ReceiveResult::message;
    }
}

// Returns an empty descriptor on failure. `folder` has to stay alive until connect is done,
// because a long path is reached through that open descriptor.
UniqueFd ConnectTo(const std::filesystem::path& path) {
    sockaddr_un address{};
    UniqueFd folder;
    if (!AddressOf(path, address, folder)) return UniqueFd();
    UniqueFd socket(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    if (!socket) return UniqueFd();
    for (;;) {
        if (connect(socket.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return socket;
        if (errno != EINTR) return UniqueFd();
    }
}

UniqueFd ListenAt(const std::filesystem::path& path) {
    sockaddr_un address{};
    UniqueFd folder;
    if (!AddressOf(path, address, folder)) return UniqueFd();
    UniqueFd socket(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    if (!socket) return UniqueFd();
    // bind creates the socket file and fails if the path already exists, so the caller has to
    // clear away one left from an earlier run.
    if (bind(socket.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return UniqueFd();
    if (listen(socket.Get(), 64) != 0) return UniqueFd();
    return socket;
}

// The process and user ids come from the kernel, not from anything the peer sends.
std::optional<PeerCredentials> PeerOf(int socket) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return std::nullopt;
    return PeerCredentials{credentials.pid, credentials.uid};
}

// Builds the null-terminated array that the exec functions expect. The pointers lead into
// `strings`, which must stay alive and unchanged while the array is in use.
std::vector<char*> PointerArray(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (std::string& text : strings) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace vdm::platform::service_stand_in
