// The daemon: the plug-and-play part (follows the device nodes of the driver's hardware id in the
// registry and starts and stops their devices), the removal protocol, and the loop that runs it
// all. One thread; every device's work is a handler on the one epoll loop. That thread runs under
// the real-time FIFO policy when the system permits (real_time.h), at normal priority otherwise.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/core/event.h"
#include "platform/registry/registry.h"
#include "reference/driver/device.h"
#include "reference/driver/event_loop.h"
#include "reference/driver/options.h"
#include "reference/driver/pipewire_link.h"
#include "reference/driver/request_server.h"

namespace vdm::vaudiod {

class Daemon {
public:
    explicit Daemon(const DaemonOptions& options);
    ~Daemon();
    Daemon(const Daemon&) = delete;
    Daemon& operator=(const Daemon&) = delete;

    // Runs until SIGINT or SIGTERM (blocked by the caller before any thread started); the exit
    // code: 0 after a clean stop, 1 when the daemon could not start.
    int Run();

private:
    struct RunningDevice {
        std::unique_ptr<Device> device;
        std::vector<RequestServer::Requester> waitingRemovals;
        std::unique_ptr<LoopTimer> removalTimer;
    };
    enum class StopReason { nodeRemoved, nodeNotInstalled, shutdown };

    bool Prepare();
    void FinishPendingRemovals();
    bool WatchDeviceTree();
    void OnDeviceTreeChanged();
    void Rescan();
    void StartDevice(const std::string& instanceId);
    void StopDevice(const std::string& key, StopReason reason);

    // PipeWire: connecting (at the start, and again every few seconds while there is no link), the
    // devices' nodes, their descriptions following the endpoints', and the link's loss.
    void ConnectPipeWire(bool first);
    void OnPipeWireLost();
    void AttachPipeWire(Device& device);
    void FollowDescriptions();

    void OnRemoveRequest(RequestServer::Requester requester, const std::string& instanceId);
    void OnClientClosed(const std::string& key);
    void CompleteRemoval(const std::string& key);
    void RemovalTimedOut(const std::string& key);

    DaemonOptions options_;
    EventLoop loop_;
    platform::UniqueFd lock_;
    platform::UniqueFd signals_;
    bool stopRequested_ = false;
    std::unique_ptr<RequestServer> requests_;
    platform::ManualResetEvent enumChanged_;  // outlives the key it is armed on
    platform::RegistryKey enumKey_;
    std::uint64_t enumToken_ = 0;
    std::unique_ptr<PipeWireLink> pipewire_;  // declared before the devices: their nodes go first
    std::uint64_t pipewireLostToken_ = 0;
    std::optional<LoopTimer> pipewireRetry_;
    bool pipewireReported_ = false;  // a failure to connect was logged; the next one is not
    std::map<std::string, RunningDevice> devices_;  // by upper-case instance id
    std::set<std::string> failedStarts_;            // not retried until their node goes
};

}  // namespace vdm::vaudiod
