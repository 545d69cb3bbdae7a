// A system root of its own per test, the real vdm-vaudiod running in it as a child process, and the
// device tree written the way the device installation writes it.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/environment_scope.h"
#include "tests/support/temporary_system_root.h"
#include "tests/support/wait_until.h"

namespace vdm::test::vaudiod {

inline constexpr const char* kFirstDevice = "ROOT\\MEDIA\\0000";
inline constexpr const char* kSecondDevice = "ROOT\\MEDIA\\0001";
inline constexpr const char* kInterfaceClassText = "{93418DE0-1974-4DB0-823F-6F2E6EE6B073}";

// vdm-vaudiod (or another program) as a child process, its standard output and error going to a
// log file.
class DaemonProcess {
public:
    DaemonProcess(const std::filesystem::path& root, const std::vector<std::string>& arguments,
                  const std::filesystem::path& logFile, const std::filesystem::path& program = {});
    ~DaemonProcess();  // kills it when it still runs
    DaemonProcess(const DaemonProcess&) = delete;
    DaemonProcess& operator=(const DaemonProcess&) = delete;

    std::string Log() const;
    // Waits until the log holds `text` `count` times.
    bool WaitForLog(std::string_view text, std::chrono::milliseconds timeout = std::chrono::seconds(20),
                    std::size_t count = 1) const;
    void Signal(int number) const;
    // The child's process id (-1 once waited for); a program that execs the daemon passes it on.
    pid_t Pid() const noexcept { return pid_; }
    // Whether it was started and has not been waited for.
    bool Running() const;
    // The exit code (128 + signal when killed), or nothing when it still runs after the time-out.
    std::optional<int> WaitForExit(std::chrono::milliseconds timeout = std::chrono::seconds(20));

private:
    pid_t pid_ = -1;
    std::filesystem::path logFile_;
};

class DriverTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    const std::filesystem::path& Root() const { return root_->Path(); }

    // Starts vdm-vaudiod with `arguments` and waits until it runs.
    DaemonProcess& StartDaemon(const std::vector<std::string>& arguments = {});
    DaemonProcess& Daemon() { return *daemon_; }
    bool DaemonRunning() const { return daemon_ && daemon_->Running(); }
    // Stops it with SIGTERM; its exit code.
    std::optional<int> StopDaemon();

    // Writes a node key Enum\<id> as device installation does: HardwareID, ClassGUID, Class and,
    // when installed, DriverVersion.
    void WriteNode(const std::string& instanceId, bool installed = true,
                   const std::string& hardwareId = "Root\\VirtualAudioQuorvane");
    void DeleteNodeKey(const std::string& instanceId);
    bool NodeExists(const std::string& instanceId);
    std::optional<std::uint32_t> NodeDword(const std::string& instanceId, const std::string& subKey,
                                           const std::string& name);
    void SetNodeDword(const std::string& instanceId, const std::string& subKey, const std::string& name,
                      std::uint32_t value);
    std::vector<std::string> NodeChildren(const std::string& instanceId);
    // A REG_SZ or REG_DWORD value of Enum\<path>, as text; nothing when it does not exist.
    std::optional<std::string> EnumString(const std::string& path, const std::string& name);
    std::optional<std::uint32_t> EnumDword(const std::string& path, const std::string& name);
    void SetEnumString(const std::string& path, const std::string& name, const std::string& text);

    // Where the driver publishes a device, computed here from the names the contract fixes.
    std::filesystem::path InterfaceClassFolder() const;
    std::filesystem::path InterfaceFolder(const std::string& instanceId) const;
    std::filesystem::path ControlSocket(const std::string& instanceId) const;
    std::filesystem::path PlaybackFifo(const std::string& instanceId) const;
    std::filesystem::path RecordingFifo(const std::string& instanceId) const;

    // Polls `condition` until it holds or the time-out passes.
    static bool WaitUntil(const std::function<bool()>& condition,
                          std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        return test::WaitUntil(condition, timeout);
    }
    // Starts a device for `instanceId` in the running daemon and waits for its interface.
    void AddRunningDevice(const std::string& instanceId);

private:
    std::optional<TemporarySystemRoot> root_;
    // The driver reaches no PipeWire of the machine's session: PIPEWIRE_RUNTIME_DIR names an empty
    // folder of the root (a test with a session of its own names that one instead).
    std::optional<EnvironmentScope> noPipeWire_;
    std::unique_ptr<DaemonProcess> daemon_;
    int daemonCount_ = 0;
};

// The names in an interface class folder (hidden ones included).
std::vector<std::string> FolderEntries(const std::filesystem::path& folder);

}  // namespace vdm::test::vaudiod
