// One running device: its interface with the control socket, its playback and recording
// endpoints, its PipeWire sink and source while the daemon is connected, and the audio between
// them. Everything here runs on the daemon's loop; only the nodes' own real-time side runs on
// PipeWire's thread, reached through their lock-free rings (pipewire_node.h).
#pragma once

#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/devices/device_interface.h"
#include "reference/driver/audio_path.h"
#include "reference/driver/event_loop.h"
#include "reference/driver/message_connection.h"
#include "reference/driver/pipewire_link.h"
#include "reference/driver/pipewire_node.h"
#include "reference/driver/playback_endpoint.h"
#include "reference/driver/published_interface.h"
#include "reference/driver/recording_endpoint.h"

namespace vdm::vaudiod {

struct DeviceSettings {
    bool freeRun = false;  // reads complete at once, without the clock
    bool verbose = false;  // transfer statistics when a client leaves and when the device stops
};

class Device {
public:
    // Makes the device of node `instanceId` with its endpoints; its interface follows with
    // PublishInterface, once everything else about the device is in place. `onClientClosed` runs
    // (deferred, on the loop) whenever the control client goes away.
    static std::expected<std::unique_ptr<Device>, std::string> Create(EventLoop& loop, const std::string& instanceId,
                                                                      const DeviceSettings& settings,
                                                                      std::function<void()> onClientClosed);
    std::expected<void, std::string> PublishInterface();
    ~Device();
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    const std::string& InstanceId() const noexcept { return instanceId_; }
    const std::string& SymbolicLink() const noexcept { return symbolicLink_; }
    const std::filesystem::path& PlaybackPath() const noexcept { return playbackPath_; }
    const std::filesystem::path& RecordingPath() const noexcept { return recordingPath_; }

    bool HasClient() const noexcept { return client_ != nullptr; }

    // The device as a PipeWire sink and source, named by its endpoints' descriptions: made while
    // the daemon is connected to PipeWire, taken away (before the link goes) when it is not.
    std::expected<void, std::string> AttachPipeWire(PipeWireLink& link, const std::string& playbackDescription,
                                                    const std::string& recordingDescription);
    void DetachPipeWire();
    bool HasPipeWire() const noexcept { return sink_ != nullptr; }
    // The endpoints were renamed: the nodes' descriptions follow.
    void RenamePipeWire(const std::string& playbackDescription, const std::string& recordingDescription);
    // A handle notification to the control client and to every closed handle still listening.
    void Notify(platform::HandleEvent event);

    // Ends the device: a connected client is told the device is gone (removeComplete) and
    // disconnected, the interface and the endpoints are taken away. Idempotent.
    void Stop();

private:
    struct PendingRead {
        std::uint32_t sequence;
        std::uint32_t bytes;
    };

    Device(EventLoop& loop, std::string instanceId, const DeviceSettings& settings,
           std::function<void()> onClientClosed);

    void OnConnectionWaiting();
    void OnClientEvents(std::uint32_t events);
    void Handle(const ReceivedMessage& message);
    void Complete(std::uint32_t sequence, std::int32_t status, std::uint32_t size,
                  std::span<const std::uint8_t> payload = {});
    void Cancel(std::uint32_t sequence);
    bool SendToClient(const MessageHeader& header, std::span<const std::uint8_t> payload);
    // The client's handle is closed. A client that only shut down its sending side closed the
    // handle but still reads: it is kept as a listener until the close has been handled, so that
    // the removeComplete of a removal that waited for the close reaches it, and then closed.
    void Disconnect(bool keepListening = false);
    void DropListener(std::uint64_t id);
    // Lets the clock run, takes what was played, completes the reads that can complete, and sets
    // the timer for the next one.
    void Service();
    void LogStatistics(const char* when) const;
    void LogPipeWireStatistics() const;

    EventLoop& loop_;
    std::string instanceId_;
    DeviceSettings settings_;
    std::string symbolicLink_;
    std::optional<PublishedInterface> interface_;
    std::function<void()> onClientClosed_;
    std::filesystem::path playbackPath_;
    std::filesystem::path recordingPath_;
    std::uint64_t listenToken_ = 0;
    AudioPath audio_;
    std::unique_ptr<PlaybackEndpoint> playback_;
    std::unique_ptr<RecordingEndpoint> recording_;
    std::optional<LoopTimer> timer_;
    std::unique_ptr<MessageConnection> client_;
    std::uint64_t clientToken_ = 0;
    bool watchingClientRoom_ = false;
    std::deque<PendingRead> pendingReads_;
    struct Listener {
        std::unique_ptr<MessageConnection> connection;
        std::uint64_t token = 0;
    };
    std::map<std::uint64_t, Listener> listeners_;  // closed handles whose close is being handled
    std::uint64_t nextListener_ = 1;
    std::vector<std::uint8_t> readBuffer_;
    std::unique_ptr<PipeWireNode> sink_;
    std::unique_ptr<PipeWireNode> source_;
    std::vector<float> pipewireSamples_;  // one ring's worth, for moving samples between the rings
    bool stopped_ = false;

    struct Counters {
        std::uint64_t reads = 0;
        std::uint64_t writes = 0;
        std::uint64_t framesWritten = 0;
        std::uint64_t refused = 0;
        std::uint64_t cancelled = 0;
    } counters_;
};

}  // namespace vdm::vaudiod
