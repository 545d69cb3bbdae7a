// A private PipeWire session for tests and benches: a session bus (dbus-daemon), PipeWire and
// WirePlumber, each a child process of ours, in a runtime folder of their own. While the object
// lives, this process's environment names that session (XDG_RUNTIME_DIR, PIPEWIRE_RUNTIME_DIR,
// DBUS_SESSION_BUS_ADDRESS, and XDG_CONFIG_HOME / XDG_STATE_HOME, so WirePlumber keeps its state
// in the folder too), so the driver and the pw-* tools started meanwhile reach it and nothing of a
// session of the machine. Every child is stopped by its process id at the end.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/reference/driver/driver_fixture.h"
#include "tests/support/environment_scope.h"

namespace vdm::test::vaudiod {

struct PipeWireNodeInfo {
    int id = 0;
    std::string name;
    std::string description;
    std::string mediaClass;
};

class PipeWireSession {
public:
    // Whether the programs are installed (the caller skips otherwise): the reason when not.
    static std::optional<std::string> Missing();

    // `folder` holds the session (its runtime folder and the children's logs); `root` is the
    // test's system root (the children run in it like every child of the tests).
    PipeWireSession(const std::filesystem::path& root, const std::filesystem::path& folder);
    ~PipeWireSession();
    PipeWireSession(const PipeWireSession&) = delete;
    PipeWireSession& operator=(const PipeWireSession&) = delete;

    // Whether PipeWire's socket is there and WirePlumber answers (its client is in pw-dump).
    bool Ready() const { return ready_; }
    // PipeWire and WirePlumber stop (killed by id) and start again.
    void StopDaemon();
    bool StartDaemon();

    std::filesystem::path RuntimeFolder() const { return folder_ / "run"; }
    std::string Logs() const;

    // The objects PipeWire has (pw-dump), and its nodes with their current properties.
    nlohmann::json Dump() const;
    std::vector<PipeWireNodeInfo> Nodes() const;
    std::optional<PipeWireNodeInfo> Node(const std::string& name) const;

private:
    std::filesystem::path root_;
    std::filesystem::path folder_;
    EnvironmentScope environment_;
    std::unique_ptr<DaemonProcess> bus_;
    std::unique_ptr<DaemonProcess> pipewire_;
    std::unique_ptr<DaemonProcess> wireplumber_;
    int starts_ = 0;
    bool ready_ = false;
};

// A WAV file of mono 32-bit float samples at 48 kHz, and the samples of one (its "data" chunk,
// read to the end of the file whatever its header says: a recorder stopped early leaves it short).
void WriteFloatWav(const std::filesystem::path& file, const std::vector<float>& samples);
std::vector<float> ReadFloatWav(const std::filesystem::path& file);

}  // namespace vdm::test::vaudiod
