/*
 * Runs the daemon as a child process against a private system root and gives tests the means to
 * act on it and observe it. Tests write device nodes into the registry under the Enum key, and the
 * daemon's reaction is seen through its log, registry values, and the sockets and FIFOs below the
 * root. SetUp must have made the root before a daemon starts, and StartDaemon must come before
 * anything that uses Daemon(). TearDown stops a daemon still held and then searches the logs of
 * all daemons the test started.
 */
#include "tests/reference/driver/driver_fixture.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "platform/core/environment.h"
#include "platform/registry/registry.h"
#include "platform/core/system_error.h"
#include "platform/core/text.h"
#include "tests/platform/registry/registry_fixture.h"
#include "tests/support/file_text.h"
#include "tests/support/run_process.h"


namespace vdm::test::vaudiod {

using namespace platform;

namespace {

constexpr const char* kEnum = "SYSTEM\\CurrentControlSet\\Enum";

RegistryKey OpenEnumPath(const std::string& path, std::uint32_t access) {
    RegistryKey key;
    // A key that did not open is not open: callers check IsOpen.
    RegistryKey::Root(RegistryHive::localMachine).Open(std::string(kEnum) + "\\" + path, access, key).ignore();
    return key;
}

// Turns an instance id into a single name: ROOT\MEDIA\0000 becomes ROOT#MEDIA#0000.
std::string KeyName(std::string id) {
    for (char& c : id) {
        if (c == '\\') c = '#';
    }
    return id;
}

}  // namespace

DaemonProcess::DaemonProcess(const std::filesystem::path& root, const std::vector<std::string>& arguments,
                             const std::filesystem::path& logFile, const std::filesystem::path& otherProgram)
    : logFile_(logFile) {
    const std::filesystem::path program = otherProgram.empty() ? BuiltProgram("vdm-vaudiod") : otherProgram;
    // The child's system root is the test's (VDM_SYSROOT is set in this process).
    EXPECT_EQ(GetEnv("VDM_SYSROOT").value_or(""), root.string());
    try {
        pid_ = StartLoggedProcess(program, CommandLine(program.string(), arguments), logFile);
    } catch (const std::runtime_error& error) {
        // A constructor cannot use ASSERT_, so the failure is recorded and the test goes on. The
        // process id stays -1, which the other methods take as "not running".
        ADD_FAILURE() << error.what();
    }
}

// WaitForExit sets the id to -1, so an exited child's number, which the system may have given to
// another process, is not signalled here. The waitpid after SIGKILL collects the child so that no
// zombie remains.
DaemonProcess::~DaemonProcess() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
}

std::string DaemonProcess::Log() const { return FileText(logFile_); }

// The whole log is read again on each poll, so text written before the call counts too. To wait
// for a repeated event, pass the total number of occurrences, not just the new ones.
bool DaemonProcess::WaitForLog(std::string_view text, std::chrono::milliseconds timeout, std::size_t count) const {
    return test::WaitUntil([&] {
        const std::string log = Log();
        std::size_t found = 0;
        for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++found;
        return found >= count;
    }, timeout);
}

// A child that has exited by itself still counts as running until WaitForExit collects it.
bool DaemonProcess::Running() const { return pid_ > 0; }

void DaemonProcess::Signal(int number) const {
    // The guard matters: kill with -1 would signal every process this user may signal.
    if (pid_ > 0) kill(pid_, number);
}

std::optional<int> DaemonProcess::WaitForExit(std::chrono::milliseconds timeout) {
    if (pid_ <= 0) return std::nullopt;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            // Forgetting the id here makes a second call return nothing and keeps the destructor
            // from killing.
            pid_ = -1;
            if (WIFEXITED(status)) return WEXITSTATUS(status);
            // An end by signal is told apart from an ordinary exit code: SIGTERM, number 15, gives
            // 143.
            return 128 + WTERMSIG(status);
        }
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// The root comes first because the empty PipeWire folder lies inside it, and both must be in place
// before a daemon inherits the environment.
void DriverTest::SetUp() {
    root_.emplace("vdm-vaudiod");
    std::filesystem::create_directories(Root() / "no-pipewire");
    noPipeWire_.emplace();
    EXPECT_TRUE(noPipeWire_->Set("PIPEWIRE_RUNTIME_DIR", (Root() / "no-pipewire").string()));
    EXPECT_TRUE(noPipeWire_->Set("PIPEWIRE_REMOTE", std::nullopt));
}

void DriverTest::TearDown() {
    // Every daemon of the test ends cleanly, and no sanitizer found fault with any of them.
    if (daemon_ && daemon_->Running()) {
        EXPECT_EQ(StopDaemon(), 0) << daemon_->Log();
    }
    daemon_.reset();
    // Each start has its own numbered log, so daemons replaced earlier in the test are searched as
    // well.
    for (int index = 1; index <= daemonCount_; ++index) {
        const std::string log = FileText(Root() / ("vaudiod-" + std::to_string(index) + ".log"));
        for (const char* fault : {"Sanitizer", "runtime error:"}) {
            EXPECT_EQ(log.find(fault), std::string::npos) << log;
        }
    }
    noPipeWire_.reset();
    root_.reset();
}

DaemonProcess& DriverTest::StartDaemon(const std::vector<std::string>& arguments) {
    // A daemon still running is killed here with SIGKILL before the new one starts, so the fixture
    // never has two on one root. Call StopDaemon first when a test needs a clean end.
    daemon_.reset();
    const auto log = Root() / ("vaudiod-" + std::to_string(++daemonCount_) + ".log");
    daemon_ = std::make_unique<DaemonProcess>(Root(), arguments, log);
    EXPECT_TRUE(daemon_->WaitForLog("running on system root")) << daemon_->Log();
    return *daemon_;
}

// Needs an earlier StartDaemon. The result is empty when the daemon has not exited within the
// default time-out.
std::optional<int> DriverTest::StopDaemon() {
    daemon_->Signal(SIGTERM);
    return daemon_->WaitForExit();
}

// A failed ASSERT_ in this and the other helpers leaves only the helper; the calling test
// continues.
void DriverTest::WriteNode(const std::string& instanceId, bool installed, const std::string& hardwareId) {
    RegistryKey node;
    ASSERT_EQ(RegistryKey::Root(RegistryHive::localMachine)
                  .Create(std::string(kEnum) + "\\" + instanceId, kKeyAllAccess, node),
              kErrorSuccess);
    std::vector<std::byte> ids = Utf16Bytes(FromUtf8(hardwareId));
    // These two bytes are one more UTF-16 null, which closes the list of a REG_MULTI_SZ value.
    ids.insert(ids.end(), 2, std::byte{0});
    ASSERT_EQ(node.SetValue("HardwareID", kRegMultiSz, ids), kErrorSuccess);
    ASSERT_EQ(node.SetValue("ClassGUID", kRegSz, Utf16Bytes(u"{4d36e96c-e325-11ce-bfc1-08002be10318}")),
              kErrorSuccess);
    ASSERT_EQ(node.SetValue("Class", kRegSz, Utf16Bytes(u"MEDIA")), kErrorSuccess);
    if (installed) {
        ASSERT_EQ(node.SetValue("DriverVersion", kRegSz, Utf16Bytes(u"1.0.0.13")), kErrorSuccess);
    }
}

void DriverTest::DeleteNodeKey(const std::string& instanceId) {
    ASSERT_EQ(RegistryKey::Root(RegistryHive::localMachine).DeleteTree(std::string(kEnum) + "\\" + instanceId),
              kErrorSuccess);
}

bool DriverTest::NodeExists(const std::string& instanceId) { return OpenEnumPath(instanceId, kKeyRead).IsOpen(); }

std::optional<std::uint32_t> DriverTest::NodeDword(const std::string& instanceId, const std::string& subKey,
                                                   const std::string& name) {
    return EnumDword(subKey.empty() ? instanceId : instanceId + "\\" + subKey, name);
}

// Goes through Create, where SetEnumString only opens the key and fails the test when that does
// not work. An empty subKey means the node itself.
void DriverTest::SetNodeDword(const std::string& instanceId, const std::string& subKey, const std::string& name,
                              std::uint32_t value) {
    RegistryKey key;
    ASSERT_EQ(RegistryKey::Root(RegistryHive::localMachine)
                  .Create(std::string(kEnum) + "\\" + instanceId + (subKey.empty() ? "" : "\\" + subKey),
                          kKeyAllAccess, key),
              kErrorSuccess);
    ASSERT_EQ(key.SetValue(name, kRegDword, DwordBytes(value)), kErrorSuccess);
}

// A missing key or value gives an empty list, the same as a node without children.
std::vector<std::string> DriverTest::NodeChildren(const std::string& instanceId) {
    std::vector<std::string> children;
    const RegistryKey node = OpenEnumPath(instanceId, kKeyRead);
    std::uint32_t type = 0;
    std::vector<std::byte> data;
    if (!node.IsOpen() || ReadValue(node, "", "Children", kRrfRtRegMultiSz, type, data) != kErrorSuccess) {
        return children;
    }
    const std::u16string text = Utf16Text(data);
    std::size_t start = 0;
    // The empty string that closes the list ends the loop. For "A", null, "B", null, null the
    // pairs of start and end are 0 and 1, then 2 and 3, and at 4 and 4 it stops. Text without a
    // closing null is left out.
    for (std::size_t end = text.find(u'\0'); end != std::u16string::npos && end > start;
         start = end + 1, end = text.find(u'\0', start)) {
        children.push_back(ToUtf8(text.substr(start, end - start)));
    }
    return children;
}

std::optional<std::string> DriverTest::EnumString(const std::string& path, const std::string& name) {
    const RegistryKey key = OpenEnumPath(path, kKeyRead);
    std::uint32_t type = 0;
    std::vector<std::byte> data;
    if (!key.IsOpen() || ReadValue(key, "", name, kRrfRtRegSz, type, data) != kErrorSuccess) return std::nullopt;
    const std::u16string text = Utf16Text(data);
    // Cuts at the first null; when there is none, find returns npos and the whole text is kept.
    return ToUtf8(text.substr(0, text.find(u'\0')));
}

std::optional<std::uint32_t> DriverTest::EnumDword(const std::string& path, const std::string& name) {
    const RegistryKey key = OpenEnumPath(path, kKeyRead);
    std::uint32_t type = 0;
    std::vector<std::byte> data;
    if (!key.IsOpen() || ReadValue(key, "", name, kRrfRtRegDword, type, data) != kErrorSuccess || data.size() != 4) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    // The lowest byte is stored first: 02 01 00 00 gives 0x0102, which is 258.
    for (std::size_t index = 0; index < 4; ++index) value |= std::to_integer<std::uint32_t>(data[index]) << (8 * index);
    return value;
}

void DriverTest::SetEnumString(const std::string& path, const std::string& name, const std::string& text) {
    const RegistryKey key = OpenEnumPath(path, kKeyAllAccess);
    // OpenEnumPath ignores its error, so a key that did not open has to be caught here.
    ASSERT_TRUE(key.IsOpen()) << path;
    ASSERT_EQ(key.SetValue(name, kRegSz, Utf16Bytes(FromUtf8(text))), kErrorSuccess);
}

std::filesystem::path DriverTest::InterfaceClassFolder() const {
    return Root() / "run" / "vdm" / "interfaces" / kInterfaceClassText;
}

std::filesystem::path DriverTest::InterfaceFolder(const std::string& instanceId) const {
    // For ROOT\MEDIA\0000 the name is \\?\ROOT#MEDIA#0000# followed by the class text. Backslashes
    // are ordinary characters in Linux file names, so this is one folder.
    return InterfaceClassFolder() / ("\\\\?\\" + KeyName(instanceId) + "#" + kInterfaceClassText);
}

std::filesystem::path DriverTest::ControlSocket(const std::string& instanceId) const {
    return InterfaceFolder(instanceId) / "Control";
}

std::filesystem::path DriverTest::PlaybackFifo(const std::string& instanceId) const {
    // Endpoint folders use the converted id alone, without the prefix and class text of the
    // interface folder.
    return Root() / "run" / "vdm" / "endpoints" / KeyName(instanceId) / "playback";
}

std::filesystem::path DriverTest::RecordingFifo(const std::string& instanceId) const {
    return Root() / "run" / "vdm" / "endpoints" / KeyName(instanceId) / "recording";
}

// The daemon must already be running, as it is what creates the control socket awaited here.
void DriverTest::AddRunningDevice(const std::string& instanceId) {
    WriteNode(instanceId);
    ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(ControlSocket(instanceId)); }))
        << Daemon().Log();
}

std::vector<std::string> FolderEntries(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    std::error_code ignored;
    // With the error code, a folder that cannot be opened gives an empty list instead of an
    // exception, so the result does not tell a missing folder from an empty one. The order of the
    // names is unspecified.
    for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

}  // namespace vdm::test::vaudiod
