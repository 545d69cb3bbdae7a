/*
 * Serves one audio device to a single control client over a socket and moves samples between that
 * client, the two endpoints and the PipeWire nodes. Create builds the endpoints, then
 * PublishInterface starts accepting connections. Client messages reach Handle, which queues reads
 * but answers writes at once; queued reads are answered by Service, the pump that socket, timer
 * and endpoint events all lead to. A failed send ends in Disconnect, so code that sends must check
 * client_ again before going on. Stop sets stopped_ first, which turns later Service calls into
 * no-ops.
 */
#include "reference/driver/device.h"

#include <sys/epoll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/core/system_error.h"
#include "reference/driver/daemon_log.h"
#include "reference/driver/device_names.h"

namespace vdm::vaudiod {

using platform::stand_in::kMaximumPayload;

namespace {

// While played audio waits and no read does, the clock still consumes it at this pace.
constexpr auto kDrainPeriod = std::chrono::milliseconds(10);

// Accepts whole frames only, more than zero and up to kMaximumPayload. That limit is also the size
// of readBuffer_, so a read that passes here fits the buffer Service fills.
bool ValidTransferSize(std::uint32_t bytes) {
    return bytes > 0 && bytes % kFrameBytes == 0 && bytes <= kMaximumPayload;
}

}  // namespace

std::expected<std::unique_ptr<Device>, std::string> Device::Create(EventLoop& loop, const std::string& instanceId,
                                                                   const DeviceSettings& settings,
                                                                   std::function<void()> onClientClosed) {
    const std::filesystem::path folder = EndpointFolder(instanceId);
    std::error_code error;
    // Clears what an earlier run may have left in the folder. A failure here is not checked by
    // itself, because create_directories sets error anew.
    std::filesystem::remove_all(folder, error);
    std::filesystem::create_directories(folder, error);
    if (error) return std::unexpected("cannot create " + folder.string() + ": " + error.message());
    std::filesystem::permissions(folder, std::filesystem::perms(0755), error);

    std::unique_ptr<Device> device(new Device(loop, instanceId, settings, std::move(onClientClosed)));
    // The handlers keep this raw pointer. It stays valid when the unique_ptr is moved to the
    // caller, since the object itself does not move. On an early error return the destructor runs
    // Stop on the half-built device, so Stop has to cope with endpoints and a timer that were
    // never made.
    Device* const self = device.get();
    auto playback = PlaybackEndpoint::Create(loop, device->playbackPath_, [self] { self->Service(); });
    if (!playback) return std::unexpected(playback.error());
    device->playback_ = std::move(*playback);
    auto recording = RecordingEndpoint::Create(loop, device->recordingPath_);
    if (!recording) return std::unexpected(recording.error());
    device->recording_ = std::move(*recording);
    device->timer_.emplace(loop, [self] { self->Service(); });
    return device;
}

std::expected<void, std::string> Device::PublishInterface() {
    // Publishing twice, or after Stop, changes nothing and reports success.
    if (interface_ || stopped_) return {};
    auto published = PublishedInterface::Publish(instanceId_);
    if (!published) return std::unexpected(published.error());
    interface_.emplace(std::move(*published));
    listenToken_ = loop_.Add(interface_->ListeningSocket(), EPOLLIN, [this](std::uint32_t) { OnConnectionWaiting(); });
    return {};
}

// The parameter is moved into instanceId_, so the later initializers read the member. This depends
// on instanceId_ being declared before symbolicLink_ and the two paths, as members are initialized
// in declaration order.
Device::Device(EventLoop& loop, std::string instanceId, const DeviceSettings& settings,
               std::function<void()> onClientClosed)
    : loop_(loop),
      instanceId_(std::move(instanceId)),
      settings_(settings),
      symbolicLink_(vaudiod::SymbolicLink(instanceId_)),
      onClientClosed_(std::move(onClientClosed)),
      playbackPath_(EndpointFolder(instanceId_) / "playback"),
      recordingPath_(EndpointFolder(instanceId_) / "recording"),
      audio_(settings.freeRun, std::chrono::steady_clock::now()),
      readBuffer_(kMaximumPayload) {}

Device::~Device() { Stop(); }

void Device::Stop() {
    if (stopped_) return;
    // Set before anything is sent: if the notification fails, Disconnect then sees a stopped
    // device, does not report the close through onClientClosed_, and its Service call returns at
    // once.
    stopped_ = true;
    Notify(platform::HandleEvent::removeComplete);
    if (client_) {
        loop_.Remove(clientToken_);
        // A last attempt to push out queued bytes, removeComplete among them, before the
        // connection is destroyed.
        client_->Flush();
        client_.reset();
    }
    while (!listeners_.empty()) {
        listeners_.begin()->second.connection->Flush();
        // Erases the entry, so the loop takes the first listener again until the map is empty.
        DropListener(listeners_.begin()->first);
    }
    if (settings_.verbose) LogStatistics("stopped");
    loop_.Remove(listenToken_);
    if (interface_) interface_->Withdraw();
    DetachPipeWire();
    timer_.reset();
    playback_.reset();
    recording_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(EndpointFolder(instanceId_), ignored);
}

void Device::Notify(platform::HandleEvent event) {
    MessageHeader header;
    header.type = MessageType::notification;
    // The event code travels in the status field; a notification has no payload.
    header.status = static_cast<std::int32_t>(event);
    if (client_ && !SendToClient(header, {})) Disconnect();
    // Ids are collected first because DropListener erases from the map this loop walks, which
    // would invalidate its iterator.
    std::vector<std::uint64_t> gone;
    for (auto& [id, listener] : listeners_) {
        if (!listener.connection->Send(header)) gone.push_back(id);
    }
    for (const std::uint64_t id : gone) DropListener(id);
}

void Device::DropListener(std::uint64_t id) {
    const auto found = listeners_.find(id);
    // An unknown id is normal: a hang-up and the task deferred by Disconnect can both drop the
    // same listener, and the later one finds nothing.
    if (found == listeners_.end()) return;
    loop_.Remove(found->second.token);
    listeners_.erase(found);
}

void Device::OnConnectionWaiting() {
    // Takes every waiting connection in one go. The first becomes the client and the others are
    // refused, unless a failed send leaves the place free for the next.
    for (;;) {
        platform::UniqueFd accepted(
            accept4(interface_->ListeningSocket(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!accepted) return;  // EAGAIN: no more waiting
        auto connection = std::make_unique<MessageConnection>(std::move(accepted));
        MessageHeader header;
        header.type = MessageType::openResult;
        if (client_ || stopped_) {
            // Not shared: the second handle is refused and closed.
            header.status = platform::kErrorSharingViolation;
            connection->Send(header);
            continue;
        }
        header.status = 0;
        // The open result goes out before client_ is set, so a peer that is already gone never
        // counts as a client and needs no Disconnect.
        if (!connection->Send(header)) continue;
        client_ = std::move(connection);
        // Must match the registration below, which does not ask for EPOLLOUT; SendToClient
        // compares against this flag.
        watchingClientRoom_ = false;
        clientToken_ = loop_.Add(client_->Fd(), EPOLLIN | EPOLLRDHUP,
                                 [this](std::uint32_t events) { OnClientEvents(events); });
        audio_.StartCapture(std::chrono::steady_clock::now());
        Service();
    }
}

void Device::OnClientEvents(std::uint32_t events) {
    if ((events & EPOLLOUT) != 0 && !client_->Flush()) {
        Disconnect();
        return;
    }
    // EPOLLRDHUP alone means the peer ended its sending side but may still read, so it is kept as
    // a listener. With EPOLLHUP or EPOLLERR it is dropped outright.
    if ((events & (EPOLLHUP | EPOLLERR | EPOLLRDHUP)) != 0) {
        // Whatever it still sent is dropped with it: no one is there to take the answers.
        Disconnect((events & (EPOLLHUP | EPOLLERR)) == 0);
        return;
    }
    if ((events & EPOLLIN) != 0) {
        ReceivedMessage message;
        // A bounded batch, so one busy client cannot starve the other devices.
        for (int count = 0; client_ && count < 64; ++count) {
            // The loop tests client_ on each pass because Handle may send an answer, and a failed
            // send disconnects the client.
            const auto received = client_->Receive(message);
            if (received == MessageConnection::Received::none) break;
            if (received != MessageConnection::Received::message) {
                if (received == MessageConnection::Received::malformed) {
                    LogLine(instanceId_ + ": a control client sent a malformed message; disconnected");
                }
                Disconnect();
                return;
            }
            Handle(message);
        }
    }
    // Runs once after the whole batch, so reads queued above are completed now if their audio is
    // ready, or the timer is set for them.
    if (client_) Service();
}

// A valid read gets its completion later from Service, a write gets it here. A cancel has no
// completion of its own; the reads it ends are completed as aborted.
void Device::Handle(const ReceivedMessage& message) {
    const MessageHeader& header = message.header;
    switch (header.type) {
    case MessageType::read:
        // A read request is a bare header, so extra bytes make it invalid.
        if (!ValidTransferSize(header.size) || message.length != sizeof(MessageHeader)) {
            ++counters_.refused;
            Complete(header.sequence, platform::kErrorInvalidParameter, 0);
        } else {
            pendingReads_.push_back(PendingRead{header.sequence, header.size});
        }
        return;
    case MessageType::write:
        // The size is checked three ways, against the limit, the announced payload and the bytes
        // received, because the copies below trust header.size.
        if (!ValidTransferSize(header.size) || header.payloadBytes != header.size ||
            message.length != sizeof(MessageHeader) + header.size) {
            ++counters_.refused;
            Complete(header.sequence, platform::kErrorInvalidParameter, 0);
        } else {
            recording_->Take(message.payload);
            if (source_) {
                const std::size_t frames = header.size / kFrameBytes;
                // One frame is one float here. The buffer holds at least kMaximumPayload /
                // kFrameBytes floats, so the largest valid write fits. Service uses the same
                // buffer, which works because both run on the loop's thread.
                std::memcpy(pipewireSamples_.data(), message.payload.data(), frames * kFrameBytes);
                source_->Ring().Push(std::span<const float>(pipewireSamples_.data(), frames));
            }
            ++counters_.writes;
            counters_.framesWritten += header.size / kFrameBytes;
            Complete(header.sequence, 0, header.size);
        }
        return;
    case MessageType::cancel:
        Cancel(header.sequence);
        return;
    default:
        ++counters_.refused;
        Complete(header.sequence, platform::kErrorInvalidFunction, 0);
        return;
    }
}

// Sequence 0 cancels every pending read. With 5, 6 and 7 pending, Cancel(6) leaves 5 and 7, while
// Cancel(0) completes all three as aborted. A sequence that is not pending does nothing.
void Device::Cancel(std::uint32_t sequence) {
    for (auto read = pendingReads_.begin(); read != pendingReads_.end();) {
        if (sequence != 0 && read->sequence != sequence) {
            ++read;
            continue;
        }
        const std::uint32_t cancelled = read->sequence;
        // Erased before the completion is sent: a failed send clears pendingReads_ and invalidates
        // the iterator, hence the return when client_ is gone.
        read = pendingReads_.erase(read);
        ++counters_.cancelled;
        Complete(cancelled, platform::kErrorOperationAborted, 0);
        if (!client_) return;
    }
}

void Device::Complete(std::uint32_t sequence, std::int32_t status, std::uint32_t size,
                      std::span<const std::uint8_t> payload) {
    // Without a client there is no one to answer, so the completion is dropped.
    if (!client_) return;
    MessageHeader header;
    header.type = MessageType::completion;
    header.sequence = sequence;
    header.status = status;
    header.size = size;
    header.payloadBytes = static_cast<std::uint32_t>(payload.size());
    if (!SendToClient(header, payload)) Disconnect();
}

// The caller must have checked client_. On false the connection is still in place, and the caller
// disconnects it.
bool Device::SendToClient(const MessageHeader& header, std::span<const std::uint8_t> payload) {
    if (!client_->Send(header, payload)) return false;
    // The epoll registration is touched only when the outbox goes from empty to filled or back,
    // not on each send.
    if (client_->HasOutbox() != watchingClientRoom_) {
        watchingClientRoom_ = client_->HasOutbox();
        loop_.Modify(clientToken_, EPOLLIN | EPOLLRDHUP | (watchingClientRoom_ ? EPOLLOUT : 0u));
    }
    return true;
}

void Device::Disconnect(bool keepListening) {
    if (!client_) return;
    loop_.Remove(clientToken_);
    // 0 stands for no listener; real ids start at 1.
    std::uint64_t listenerId = 0;
    // The listener is registered with no events of interest, yet epoll still reports EPOLLHUP and
    // EPOLLERR, which is how an early hang-up is noticed.
    if (keepListening) {
        listenerId = nextListener_++;
        Listener& listener = listeners_[listenerId];
        listener.connection = std::move(client_);
        // Nothing more to read (its end of the stream came); a hang-up or error ends it sooner.
        listener.token =
            loop_.Add(listener.connection->Fd(), 0, [this, listenerId](std::uint32_t) { DropListener(listenerId); });
    }
    client_.reset();
    // Reads of the departed client go without a completion, and must not be answered to the next
    // client.
    pendingReads_.clear();
    audio_.StopCapture(std::chrono::steady_clock::now());
    if (settings_.verbose) LogStatistics("control client closed");
    // The close is handled first (a removal waiting for it completes, and the device's stop tells
    // the listener removeComplete), then the driver closes its end. The device outlives this task:
    // a stopped device is destroyed by a task deferred after it.
    const bool tellClosed = !stopped_;
    loop_.Defer([this, tellClosed, listenerId] {
        if (tellClosed) onClientClosed_();
        if (listenerId != 0) DropListener(listenerId);
    });
    // Sets the timer anew, since it may still be armed for a read that was just cleared.
    Service();
}

// Can be entered again from its own read loop, when Complete fails and Disconnect calls it. The
// inner call finds no client and completes nothing; the outer loop then ends on its client_ check.
void Device::Service() {
    if (stopped_) return;
    const auto now = std::chrono::steady_clock::now();
    if (sink_) {
        // What PipeWire's applications played, mixed in before the clock takes the frames due: in
        // its own frames' place while the sink drives, else as it arrives.
        const std::optional<std::uint64_t> frame = sink_->DeviceFrameOf(sink_->Ring().ReadCount());
        const std::size_t got = sink_->Ring().Pop(pipewireSamples_);
        const std::span<const float> samples(pipewireSamples_.data(), got);
        if (frame) {
            audio_.MixPlayedAt(samples, *frame, now);
        } else {
            audio_.MixPlayed(samples, now);
        }
    }
    audio_.Advance(now);
    // Then what was played since: it starts after the frames the clock already took.
    playback_->ReadInto(audio_.Played());
    // Reads complete strictly in arrival order: a large read at the front holds back smaller ones
    // behind it, even if their audio is ready.
    while (client_ && !pendingReads_.empty() && audio_.Ready(pendingReads_.front().bytes / kFrameBytes)) {
        const PendingRead read = pendingReads_.front();
        // Removed before Complete, which may clear the queue through Disconnect.
        pendingReads_.pop_front();
        const std::span<std::uint8_t> bytes(readBuffer_.data(), read.bytes);
        audio_.Take(bytes);
        ++counters_.reads;
        Complete(read.sequence, 0, read.bytes, bytes);
    }
    // The reads just completed may have made room, and no timer follows in this mode, so waiting
    // audio is fetched now.
    if (audio_.FreeRunning() && audio_.Played().Free() > 0) playback_->ReadInto(audio_.Played());
    // Watched only while there is room. With a full buffer, unread data would keep waking the loop
    // with nothing to be done about it.
    playback_->WatchForData(audio_.Played().Free() > 0);

    if (audio_.FreeRunning()) {
        timer_->Disarm();
    } else if (client_ && !pendingReads_.empty()) {
        // Only the front read matters, because the others cannot complete before it.
        timer_->ArmAt(audio_.ReadyAt(pendingReads_.front().bytes / kFrameBytes));
    } else if (audio_.Played().Size() > 0 || sink_) {
        // No read is waiting, but played audio or an attached sink still has to be drained, so
        // Service runs again in 10 ms. With neither, the timer stays off and an idle device causes
        // no wake-ups.
        timer_->ArmAt(now + kDrainPeriod);
    } else {
        timer_->Disarm();
    }
}

std::expected<void, std::string> Device::AttachPipeWire(PipeWireLink& link, const std::string& playbackDescription,
                                                        const std::string& recordingDescription) {
    // A stopped device or one already attached is left as it is, and success is returned.
    if (stopped_ || sink_) return {};
    // Stable names from the node's identity: "vdm.root_media_0000.sink".
    std::string base = "vdm.";
    for (const char letter : DeviceKeyName(instanceId_)) {
        // The cast to unsigned char is needed because tolower is undefined for negative values,
        // which a plain char can hold.
        base += letter == '#' ? '_' : static_cast<char>(std::tolower(static_cast<unsigned char>(letter)));
    }
    auto sink = PipeWireNode::Create(link, NodeKind::sink, base + ".sink", playbackDescription, audio_.Clock());
    if (!sink) return std::unexpected(sink.error());
    auto source = PipeWireNode::Create(link, NodeKind::source, base + ".source", recordingDescription, audio_.Clock());
    if (!source) return std::unexpected(source.error());
    // Sized for the larger of its two uses: emptying a full sink ring in Service, or copying one
    // maximum-size write in Handle.
    pipewireSamples_.assign(std::max<std::size_t>((*sink)->Ring().Capacity(), kMaximumPayload / kFrameBytes), 0.0f);
    // Stored only once both nodes exist, so sink_ and source_ are set together or not at all. A
    // failure above leaves the device unattached, and a later call can try again.
    sink_ = std::move(*sink);
    source_ = std::move(*source);
    Service();
    return {};
}

void Device::DetachPipeWire() {
    if (!sink_) return;
    // Must come before the resets, as the figures are read from the nodes.
    if (settings_.verbose) LogPipeWireStatistics();
    sink_.reset();
    source_.reset();
}

void Device::RenamePipeWire(const std::string& playbackDescription, const std::string& recordingDescription) {
    if (sink_) sink_->SetDescription(playbackDescription);
    if (source_) source_->SetDescription(recordingDescription);
}

// Needs both nodes; DetachPipeWire ensures this by testing sink_, which is never set without
// source_.
void Device::LogPipeWireStatistics() const {
    const AudioStatistics& audio = audio_.Statistics();
    // Relaxed loads are enough for a log line: each value is whole, but the values need not belong
    // to the same instant.
    const auto count = [](const std::atomic<std::uint64_t>& value) {
        return std::to_string(value.load(std::memory_order_relaxed));
    };
    // The sink's xruns are the mixer's and the node's own added together, so 2 and 3 print as 5.
    LogLine(instanceId_ + ": PipeWire sink: " + count(sink_->Counters().cycles) + " cycles, " +
            std::to_string(audio.mixedFrames) + " frames mixed, " + std::to_string(audio.mixDropped) + " dropped, " +
            std::to_string(audio.mixXruns + sink_->Counters().xruns.load(std::memory_order_relaxed)) +
            " xruns, " + count(sink_->Counters().lateCycles) + " late; source: " + count(source_->Counters().cycles) +
            " cycles, " + count(source_->Counters().frames) + " frames, " + count(source_->Counters().xruns) +
            " xruns, " + count(source_->Counters().lateCycles) + " late");
}

// Also runs when Create failed before the recording endpoint was made, hence the null check on
// recording_ below.
void Device::LogStatistics(const char* when) const {
    const AudioStatistics& audio = audio_.Statistics();
    LogLine(instanceId_ + ": " + when + ": " + std::to_string(counters_.reads) + " reads (" +
            std::to_string(audio.framesRead) + " frames, " + std::to_string(audio.silentFrames) + " silent, " +
            std::to_string(audio.framesDropped) + " dropped unread), " + std::to_string(counters_.writes) +
            " writes (" + std::to_string(counters_.framesWritten) + " frames, " +
            std::to_string(recording_ ? recording_->FramesDropped() : 0) + " dropped without a reader), " +
            std::to_string(counters_.cancelled) + " cancelled, " + std::to_string(counters_.refused) + " refused");
}

}  // namespace vdm::vaudiod
