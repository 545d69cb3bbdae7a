/*
 * Runs the driver on one event loop and keeps a running device for the installed nodes of the
 * device tree. Run prepares everything, then dispatches callbacks until stopRequested_ is set. A
 * tree change leads to Rescan, which compares the installed nodes with devices_ and calls
 * StartDevice or StopDevice. A removal request finishes at once, waits for the device's client to
 * close, or is left pending for the next start. PipeWire is optional and retried by a timer.
 * Stopped devices and a lost PipeWire link are destroyed through loop_.Defer, not inside the
 * handler that gave them up.
 */
#include "reference/driver/daemon.h"

#include <signal.h>
#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/devices/device_setup.h"
#include "platform/devices/standin/wire_protocol.h"
#include "platform/core/system_error.h"
#include "platform/core/system_root.h"
#include "platform/core/text.h"
#include "reference/driver/daemon_lock.h"
#include "reference/driver/daemon_log.h"
#include "reference/driver/device_names.h"
#include "reference/driver/device_tree.h"
#include "reference/driver/real_time.h"

namespace vdm::vaudiod {

using namespace platform;

namespace {

// Removes everything in `folder` (made if missing): what a daemon that did not end cleanly left.
void EmptyFolder(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    // Set explicitly, because the mode of a newly created directory depends on the umask.
    std::filesystem::permissions(folder, std::filesystem::perms(0755), error);
    // If the folder cannot be opened, the iterator equals the end iterator and the loop does
    // nothing.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        std::filesystem::remove_all(entry.path(), error);
    }
}

std::string DeviceSummary(const Device& device) {
    return device.InstanceId() + " (interface " + device.SymbolicLink() + ", playback " +
           device.PlaybackPath().string() + ", recording " + device.RecordingPath().string() + ")";
}

}  // namespace

Daemon::Daemon(const DaemonOptions& options) : options_(options) {}

Daemon::~Daemon() {
    // Devices first: they use the loop and the PipeWire link.
    devices_.clear();
    // Token 0 means not registered. Run zeroes both tokens once it has removed them, so nothing is
    // removed twice here.
    if (pipewireLostToken_ != 0) loop_.Remove(pipewireLostToken_);
    pipewire_.reset();
    if (enumToken_ != 0) loop_.Remove(enumToken_);
}

// Returns 1 when preparation fails and 0 after an orderly stop. On the way out it settles waiting
// removals first, then stops the devices, and only then drops the PipeWire link and the request
// server, which the earlier steps still use.
int Daemon::Run() {
    // Before anything else, so that a thread the platform layer starts for us inherits it.
    const auto priority = UseRealTimePriority();
    if (!priority) {
        LogLine("real-time scheduling not permitted (" + priority.error() + "): running at normal priority");
    }
    if (!Prepare()) return 1;
    LogLine("running on system root " + SystemRoot().string() + " with " + std::to_string(devices_.size()) +
            " device(s)" + (options_.freeRun ? ", free-running" : "") +
            (priority ? ", real-time priority " + std::to_string(*priority) : ""));
    while (!stopRequested_) loop_.RunOnce(std::chrono::milliseconds(-1));
    // No more following the device tree: the driver's own last writes must not start devices.
    loop_.Remove(enumToken_);
    enumToken_ = 0;

    // A removal waiting for its client to close cannot complete any more: it stays pending.
    for (auto& [key, running] : devices_) {
        if (running.waitingRemovals.empty()) continue;
        // Best effort here and below: the requester is told to restart either way.
        MarkRemovalPending(running.device->InstanceId()).ignore();
        for (const auto& requester : running.waitingRemovals) requests_->Answer(requester, 0, kDiNeedReboot);
        // Emptied so that StopDevice below does not answer the same requesters a second time.
        running.waitingRemovals.clear();
    }
    // The keys are copied because StopDevice erases from devices_, which would invalidate the
    // iterator of a loop over the map itself.
    std::vector<std::string> keys;
    for (const auto& [key, running] : devices_) keys.push_back(key);
    for (const std::string& key : keys) StopDevice(key, StopReason::shutdown);
    // StopDevice only hands devices to loop_.Defer; this round lets them go while the PipeWire
    // link still exists.
    loop_.RunOnce(std::chrono::milliseconds(0));  // the deferred clean-up
    pipewireRetry_.reset();
    if (pipewireLostToken_ != 0) loop_.Remove(pipewireLostToken_);
    pipewireLostToken_ = 0;
    pipewire_.reset();
    requests_.reset();
    LogLine("stopped");
    return 0;
}

// The order matters. The lock comes before the folders are emptied, so that a daemon that does not
// get it leaves them alone. Pending removals are finished before Rescan, so that a node about to
// go is not started first. The tree is watched before the first Rescan, so that a change made in
// between is still reported.
bool Daemon::Prepare() {
    std::error_code error;
    std::filesystem::create_directories(RunFolder(), error);
    if (error) {
        LogLine("cannot create " + RunFolder().string() + ": " + error.message());
        return false;
    }
    auto lock = AcquireDaemonLock();
    if (!lock) {
        LogLine(lock.error());
        return false;
    }
    // Held in a member so that the lock outlasts this function.
    lock_ = std::move(*lock);

    // SIGINT and SIGTERM arrive through the loop (main blocked them for every thread).
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // The signals have to stay blocked: otherwise their default action would end the process
    // instead of making this descriptor readable.
    signals_.Reset(signalfd(-1, &stopSignals, SFD_NONBLOCK | SFD_CLOEXEC));
    if (!signals_) {
        LogLine("signalfd: " + std::system_category().message(errno));
        return false;
    }
    loop_.Add(signals_.Get(), EPOLLIN, [this](std::uint32_t) {
        signalfd_siginfo info{};
        // Drains all queued signals; the descriptor is non-blocking, so read fails when none is
        // left and the loop ends.
        while (read(signals_.Get(), &info, sizeof info) == sizeof info) {
            LogLine(std::string("stopping on ") + (info.ssi_signo == SIGINT ? "SIGINT" : "SIGTERM"));
            stopRequested_ = true;
        }
    });

    // Interfaces and endpoints are the running daemon's alone: anything there is left over.
    EmptyFolder(stand_in::InterfaceClassFolder(InterfaceClass()));
    EmptyFolder(EndpointsFolder());

    auto requests = RequestServer::Listen(
        loop_, [this](RequestServer::Requester requester, const std::string& id) { OnRemoveRequest(requester, id); });
    if (!requests) {
        LogLine(requests.error());
        return false;
    }
    requests_ = std::move(*requests);

    FinishPendingRemovals();
    SweepEndpointRecords();
    if (!WatchDeviceTree()) return false;
    Rescan();
    // The timer must exist before the first attempt, because ConnectPipeWire arms it when it
    // cannot connect.
    pipewireRetry_.emplace(loop_, [this] { ConnectPipeWire(false); });
    ConnectPipeWire(true);
    return true;
}

// Failure is not fatal: both unsuccessful paths arm the retry timer and return, and the timer
// calls again with `first` false. pipewireReported_ keeps repeated connection failures from
// filling the log every two seconds.
void Daemon::ConnectPipeWire(bool first) {
    constexpr auto kRetryPeriod = std::chrono::seconds(2);
    const auto socket = PipeWireLink::SocketPath();
    std::error_code ignored;
    if (!socket || !std::filesystem::exists(*socket, ignored)) {
        // Without a daemon the devices are what they always were; said once, at the start.
        if (first) {
            LogLine(socket ? "PipeWire: no daemon (no socket " + socket->string() +
                                 "); the devices are reachable through their FIFOs only"
                           : std::string("PipeWire: no daemon (neither PIPEWIRE_RUNTIME_DIR nor XDG_RUNTIME_DIR is "
                                         "set); the devices are reachable through their FIFOs only"));
            pipewireReported_ = true;
        }
        pipewireRetry_->ArmAt(std::chrono::steady_clock::now() + kRetryPeriod);
        return;
    }
    auto link = PipeWireLink::Connect();
    if (!link) {
        if (!pipewireReported_) {
            LogLine("PipeWire: " + link.error() + "; the devices are reachable through their FIFOs only");
            pipewireReported_ = true;
        }
        pipewireRetry_->ArmAt(std::chrono::steady_clock::now() + kRetryPeriod);
        return;
    }
    pipewire_ = std::move(*link);
    pipewireReported_ = false;
    pipewireLostToken_ = loop_.Add(pipewire_->LostEvent(), EPOLLIN, [this](std::uint32_t) { OnPipeWireLost(); });
    LogLine("PipeWire: connected to " + socket->string() + "; every device is a sink and a source there");
    // Publishes the devices that were started before the link existed; StartDevice attaches the
    // later ones itself.
    for (auto& [key, running] : devices_) AttachPipeWire(*running.device);
}

// The devices detach before the link is retired, since they use it. Moving the link out leaves
// pipewire_ empty, so a device started meanwhile skips PipeWire and a later ConnectPipeWire can
// fill the member again.
void Daemon::OnPipeWireLost() {
    LogLine("PipeWire: the daemon went away; the devices go on through their FIFOs");
    for (auto& [key, running] : devices_) running.device->DetachPipeWire();
    loop_.Remove(pipewireLostToken_);
    pipewireLostToken_ = 0;
    // Destroyed after this round: its descriptor is the one being handled.
    std::shared_ptr<PipeWireLink> retired(std::move(pipewire_));
    // The lambda has nothing to do: its capture keeps the link alive until the loop drops the
    // callback.
    loop_.Defer([retired] {});
    pipewireReported_ = true;  // a daemon that stays away is not logged again
    pipewireRetry_->ArmAt(std::chrono::steady_clock::now() + std::chrono::seconds(2));
}

// Does nothing without a link or for a device already attached, so callers need not check. A
// failure is only logged, and the device goes on without PipeWire.
void Daemon::AttachPipeWire(Device& device) {
    if (!pipewire_ || device.HasPipeWire()) return;
    const auto [playback, recording] = EndpointDescriptions(device.InstanceId());
    if (auto attached = device.AttachPipeWire(*pipewire_, playback, recording); !attached) {
        LogLine("cannot publish " + device.InstanceId() + " in PipeWire: " + attached.error());
    }
}

// Passes the current descriptions to each device without comparing them with the old ones.
void Daemon::FollowDescriptions() {
    if (!pipewire_) return;
    for (auto& [key, running] : devices_) {
        const auto [playback, recording] = EndpointDescriptions(running.device->InstanceId());
        running.device->RenamePipeWire(playback, recording);
    }
}

// Deletes the nodes whose removal could only be marked as pending before. One that cannot be
// deleted is logged and does not stop the start-up.
void Daemon::FinishPendingRemovals() {
    for (const DeviceNode& node : FindDriverNodes()) {
        if (!node.removalPending) continue;
        const SystemError status = DeleteNode(node.instanceId);
        if (status == kErrorSuccess) {
            LogLine("removed " + node.instanceId + ": its removal was pending");
        } else {
            LogLine("cannot finish the pending removal of " + node.instanceId + ": " + status.text());
        }
    }
}

// Also used to start over when the watched key has gone, so it first drops the earlier
// registration and key. On failure enumToken_ stays 0, which tells the destructor that there is
// nothing to remove.
bool Daemon::WatchDeviceTree() {
    if (enumToken_ != 0) loop_.Remove(enumToken_);
    enumToken_ = 0;
    enumKey_.Close().ignore();  // replaced below; closing cannot fail here
    const SystemError opened =
        RegistryKey::Root(RegistryHive::localMachine).Create(stand_in::kEnumKey, kKeyRead | kKeyNotify, enumKey_);
    if (opened != kErrorSuccess) {
        LogLine(std::string("cannot open HKLM\\") + stand_in::kEnumKey + ": " + opened.text());
        return false;
    }
    enumChanged_.Reset();
    // Covers the whole subtree, both keys coming and going and values being written, because a
    // node can change state while its key stays. A notification reports once, so
    // OnDeviceTreeChanged has to arm it again.
    const SystemError armed =
        enumKey_.NotifyChange(true, kRegNotifyChangeName | kRegNotifyChangeLastSet, &enumChanged_, true);
    if (armed != kErrorSuccess) {
        LogLine(std::string("cannot watch HKLM\\") + stand_in::kEnumKey + ": " + armed.text());
        return false;
    }
    enumToken_ = loop_.Add(enumChanged_.Native(), EPOLLIN, [this](std::uint32_t) { OnDeviceTreeChanged(); });
    return true;
}

void Daemon::OnDeviceTreeChanged() {
    // Re-armed before looking, so a change made while we look is seen next time.
    enumChanged_.Reset();
    if (enumKey_.NotifyChange(true, kRegNotifyChangeName | kRegNotifyChangeLastSet, &enumChanged_, true) !=
        kErrorSuccess) {
        // The Enum key itself went away: watch the new one.
        if (!WatchDeviceTree()) {
            LogLine("lost the device tree; stopping");
            // Without a watch the daemon would no longer learn of changes, so it leaves its loop
            // rather than run on with a stale set of devices.
            stopRequested_ = true;
            return;
        }
    }
    // Also reached after a new watch was set up, so the running devices are compared with the new
    // tree.
    Rescan();
}

// Brings devices_ in line with the tree: stops what is no longer installed, forgets outdated
// failures, then starts what is new. Repeating it on an unchanged tree starts and stops nothing,
// so one call may cover several changes.
void Daemon::Rescan() {
    std::map<std::string, std::string> installed;  // upper-case id -> id as written
    for (const DeviceNode& node : FindDriverNodes()) {
        if (node.installed) installed.emplace(platform::AsciiUppercase(node.instanceId), node.instanceId);
    }
    // Collected first, as StopDevice removes entries from the map being walked.
    std::vector<std::string> gone;
    for (const auto& [key, running] : devices_) {
        if (!installed.contains(key)) gone.push_back(key);
    }
    for (const std::string& key : gone) {
        // The difference decides the fate of the endpoint records: StopDevice deletes them when
        // the node is gone and only marks them not present when it still exists.
        const bool nodeExists = NodeExists(devices_.at(key).device->InstanceId());
        StopDevice(key, nodeExists ? StopReason::nodeNotInstalled : StopReason::nodeRemoved);
    }
    // A device that failed to start is not tried again at each tree change. Its mark goes once a
    // scan finds the node no longer installed, so installing it again later gives it a new
    // attempt.
    std::erase_if(failedStarts_, [&](const std::string& key) { return !installed.contains(key); });
    for (const auto& [key, id] : installed) {
        if (!devices_.contains(key) && !failedStarts_.contains(key)) StartDevice(id);
    }
    // An endpoint's description may have changed (a rename): the nodes follow it.
    FollowDescriptions();
}

// Creates the device, publishes its endpoints and then its interface; the first failure skips the
// remaining steps. The device enters devices_ only when all of them succeeded, so a failed one is
// never seen by the removal code.
void Daemon::StartDevice(const std::string& instanceId) {
    const std::string key = platform::AsciiUppercase(instanceId);
    const DeviceSettings settings{options_.freeRun, options_.verbose};
    // The callback captures the key and not the device: OnClientClosed looks it up again and does
    // nothing if the device has left devices_.
    auto device = Device::Create(loop_, instanceId, settings, [this, key] { OnClientClosed(key); });
    std::string failure;
    if (!device) {
        failure = device.error();
    } else if (const SystemError status =
                   PublishEndpoints(instanceId, (*device)->PlaybackPath(), (*device)->RecordingPath());
               status != kErrorSuccess) {
        failure = "cannot publish its endpoints: " + status.text();
    } else if (auto published = (*device)->PublishInterface(); !published) {
        failure = published.error();
    }
    if (!failure.empty()) {
        LogLine("cannot start " + instanceId + ": " + failure);
        failedStarts_.insert(key);
        // Only a created device has something to undo. Its endpoint records are marked and not
        // deleted, because the node itself is still there.
        if (device) {
            (*device)->Stop();
            MarkEndpointsNotPresent(instanceId);
        }
        return;
    }
    LogLine("started " + DeviceSummary(**device));
    AttachPipeWire(**device);
    devices_[key].device = std::move(*device);
}

// Stops the device and takes it out of devices_; an unknown key is ignored. The reason selects
// what happens to the endpoint records, what the waiting requesters are told and what is logged.
void Daemon::StopDevice(const std::string& key, StopReason reason) {
    const auto found = devices_.find(key);
    if (found == devices_.end()) return;
    RunningDevice& running = found->second;
    const std::string instanceId = running.device->InstanceId();
    running.device->Stop();
    if (reason == StopReason::nodeRemoved) {
        DeleteEndpointRecords(instanceId);
    } else {
        MarkEndpointsNotPresent(instanceId);
    }
    // A removal still waiting ends with the device: done when the node is gone, pending otherwise.
    for (const auto& requester : running.waitingRemovals) {
        if (reason == StopReason::nodeRemoved) {
            requests_->Answer(requester, 0, 0);
        } else {
            MarkRemovalPending(instanceId).ignore();  // best effort, as in Run
            requests_->Answer(requester, 0, kDiNeedReboot);
        }
    }
    const char* why = reason == StopReason::nodeRemoved        ? "its node was removed"
                      : reason == StopReason::nodeNotInstalled ? "its node is no longer installed"
                                                               : "the driver stops";
    LogLine("stopped " + instanceId + ": " + why);
    // Destroyed after the handlers of this round, one of which may belong to it.
    auto retired = std::make_shared<RunningDevice>(std::move(running));
    devices_.erase(found);
    loop_.Defer([retired] {});
}

// A device without a client is removed at once. One with a client is notified first; then the
// removal is either refused, which leaves it pending with a reboot answer, or it waits until the
// client closes or the timer runs out.
void Daemon::OnRemoveRequest(RequestServer::Requester requester, const std::string& instanceId) {
    const std::string key = platform::AsciiUppercase(instanceId);
    const auto found = devices_.find(key);
    if (found == devices_.end()) {
        // Not running (not installed, or failed to start): the node goes at once.
        const auto spelled = NodeInstanceId(instanceId);
        if (!spelled) {
            LogLine("removal of " + instanceId + " refused: no such device");
            requests_->Answer(requester, kErrorNoSuchDevinst, 0);
            return;
        }
        const SystemError status = DeleteNode(*spelled);
        LogLine("removed " + *spelled + " (it was not running)" +
                (status == kErrorSuccess ? "" : ": " + status.text()));
        requests_->Answer(requester, status.code(), 0);
        return;
    }
    RunningDevice& running = found->second;
    if (!running.device->HasClient()) {
        // Queued even though it finishes immediately, because CompleteRemoval answers whoever is
        // in this list, including earlier requesters.
        running.waitingRemovals.push_back(requester);
        CompleteRemoval(key);
        return;
    }
    // The client hears of the query before the decision is made, so a refusal has to be followed
    // by queryRemoveFailed to call the query off.
    running.device->Notify(HandleEvent::queryRemove);
    if (options_.refuseRemoval || NodeRefusesRemoval(running.device->InstanceId())) {
        running.device->Notify(HandleEvent::queryRemoveFailed);
        MarkRemovalPending(running.device->InstanceId()).ignore();  // best effort, as in Run
        LogLine("removal of " + running.device->InstanceId() +
                " refused by the device; it completes when the driver starts again");
        requests_->Answer(requester, 0, kDiNeedReboot);
        return;
    }
    running.waitingRemovals.push_back(requester);
    if (!running.removalTimer) {
        running.removalTimer = std::make_unique<LoopTimer>(loop_, [this, key] { RemovalTimedOut(key); });
    }
    // Only the first waiting request sets the deadline; later ones join it without extending it. A
    // timeout empties the list, so the next request counts as the first again.
    if (!running.removalTimer->Armed() && running.waitingRemovals.size() == 1) {
        running.removalTimer->ArmAt(std::chrono::steady_clock::now() + options_.removalTimeout);
    }
    LogLine("removal of " + running.device->InstanceId() + " waits for its control file to close");
}

// A client closing matters only while a removal waits; otherwise the device simply stays up.
void Daemon::OnClientClosed(const std::string& key) {
    const auto found = devices_.find(key);
    if (found != devices_.end() && !found->second.waitingRemovals.empty()) CompleteRemoval(key);
}

// Stops the device, deletes its node and only then answers, so that the requesters receive the
// outcome of the deletion.
void Daemon::CompleteRemoval(const std::string& key) {
    const auto found = devices_.find(key);
    if (found == devices_.end()) return;
    // Taken out before StopDevice, which would otherwise report success to them before the node is
    // deleted.
    std::vector<RequestServer::Requester> waiting = std::move(found->second.waitingRemovals);
    found->second.waitingRemovals.clear();
    // Copied because StopDevice moves the device away and erases this entry.
    const std::string instanceId = found->second.device->InstanceId();
    StopDevice(key, StopReason::nodeRemoved);
    // The deletion may come back as a tree change, but the device has already left devices_, so
    // Rescan finds nothing to stop.
    const SystemError status = DeleteNode(instanceId);
    LogLine("removed " + instanceId + (status == kErrorSuccess ? "" : ": " + status.text()));
    for (const auto& requester : waiting) requests_->Answer(requester, status.code(), 0);
}

// Releases the requesters but leaves the device running for its client. The pending mark is what
// lets FinishPendingRemovals delete the node at the next start.
void Daemon::RemovalTimedOut(const std::string& key) {
    const auto found = devices_.find(key);
    if (found == devices_.end() || found->second.waitingRemovals.empty()) return;
    RunningDevice& running = found->second;
    running.device->Notify(HandleEvent::removePending);
    MarkRemovalPending(running.device->InstanceId()).ignore();  // best effort, as in Run
    LogLine("removal of " + running.device->InstanceId() +
            " timed out with its control file open; it completes when the driver starts again");
    for (const auto& requester : running.waitingRemovals) requests_->Answer(requester, 0, kDiNeedReboot);
    // Emptied so that the client closing later does not complete a removal already answered as
    // pending.
    running.waitingRemovals.clear();
}

}  // namespace vdm::vaudiod
