#include "reference/driver/pipewire_node.h"

#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>
#include <spa/utils/result.h>

// PipeWire's calls are C macros, casts and designated initialisers included.
#pragma GCC diagnostic ignored "-Wold-style-cast"
#pragma GCC diagnostic ignored "-Wpedantic"

namespace vdm::vaudiod {

namespace {

constexpr std::uint64_t kNanosecondsPerSecond = 1'000'000'000;
// Half a second each way, as the device's own buffers.
constexpr std::size_t kRingFrames = kSampleRate / 2;
// A source starts (and starts again after running dry) once a chunk, a quantum and this margin
// wait; it drops back to that level when more than kSourceExcess above it waits (a faster
// producer's clock, or a burst after a stall).
constexpr std::uint32_t kSourceMargin = kSampleRate / 200;  // 5 ms
constexpr std::uint32_t kSourceExcess = kSampleRate / 50;   // 20 ms
// Not driving: how often the timer looks whether the node drives again.
constexpr std::uint64_t kIdleTick = 10'000'000;
// More than this behind the device clock (the machine stalled): start again from now.
constexpr std::uint64_t kMaximumLateness = 100'000'000;

std::uint64_t Nanoseconds(DeviceClock::TimePoint time) {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count());
}

}  // namespace

struct PipeWireNode::Hooks {
    spa_hook listener{};
    pw_stream_events events{};
};

std::expected<std::unique_ptr<PipeWireNode>, std::string> PipeWireNode::Create(PipeWireLink& link, NodeKind kind,
                                                                              const std::string& name,
                                                                              const std::string& description,
                                                                              DeviceClock clock) {
    std::unique_ptr<PipeWireNode> node(new PipeWireNode(link, kind, description, clock));
    const bool sink = kind == NodeKind::sink;
    const std::string latency = std::to_string(kNodeLatencyFrames) + "/" + std::to_string(kSampleRate);
    PipeWireLink::Locked locked(link);
    pw_properties* properties = pw_properties_new(
        PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, sink ? "Playback" : "Capture", PW_KEY_MEDIA_CLASS,
        sink ? "Audio/Sink" : "Audio/Source", PW_KEY_NODE_NAME, name.c_str(), PW_KEY_NODE_DESCRIPTION,
        description.c_str(), PW_KEY_NODE_LATENCY, latency.c_str(), PW_KEY_NODE_DRIVER, "true",
        // Below a sound card's: merged into a card's group, the card keeps driving.
        PW_KEY_PRIORITY_DRIVER, "900", PW_KEY_NODE_ALWAYS_PROCESS, "true", nullptr);
    if (properties == nullptr) return std::unexpected(std::string("cannot make the node's properties"));
    pw_properties_set(properties, "audio.channels", "1");
    pw_properties_set(properties, "audio.rate", std::to_string(kSampleRate).c_str());
    pw_properties_set(properties, "audio.position", "MONO");
    node->stream_ = pw_stream_new(link.Core(), name.c_str(), properties);
    if (node->stream_ == nullptr) return std::unexpected("cannot make the PipeWire node " + name);

    node->hooks_ = std::make_unique<Hooks>();
    pw_stream_events& events = node->hooks_->events;
    events.version = PW_VERSION_STREAM_EVENTS;
    events.process = [](void* data) { static_cast<PipeWireNode*>(data)->Process(); };
    events.state_changed = [](void* data, pw_stream_state, pw_stream_state state, const char*) {
        // A source starts again with its margin when it streams again.
        if (state != PW_STREAM_STATE_STREAMING) static_cast<PipeWireNode*>(data)->restarted_.store(true);
    };
    events.io_changed = [](void* data, std::uint32_t id, void* area, std::uint32_t size) {
        if (id != SPA_IO_Position) return;
        auto* self = static_cast<PipeWireNode*>(data);
        self->position_.store(area != nullptr && size >= sizeof(spa_io_position) ? static_cast<spa_io_position*>(area)
                                                                                 : nullptr,
                              std::memory_order_release);
    };
    pw_stream_add_listener(node->stream_, &node->hooks_->listener, &node->hooks_->events, node.get());

    std::uint8_t buffer[512];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    spa_audio_info_raw format{};
    format.format = SPA_AUDIO_FORMAT_F32;
    format.rate = kSampleRate;
    format.channels = 1;
    format.position[0] = SPA_AUDIO_CHANNEL_MONO;
    const spa_pod* params[1] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &format)};
    const int connected = pw_stream_connect(
        node->stream_, sink ? PW_DIRECTION_INPUT : PW_DIRECTION_OUTPUT, PW_ID_ANY,
        static_cast<pw_stream_flags>(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_RT_PROCESS | PW_STREAM_FLAG_MAP_BUFFERS),
        params, 1);
    if (connected < 0) return std::unexpected("cannot connect the PipeWire node " + name + ": " + spa_strerror(connected));

    // The timer lives in the data thread's loop: added and removed there.
    pw_loop_invoke(
        link.DataLoop(),
        [](spa_loop*, bool, std::uint32_t, const void*, std::size_t, void* data) {
            auto* self = static_cast<PipeWireNode*>(data);
            self->timer_ = pw_loop_add_timer(
                self->link_.DataLoop(), [](void* owner, std::uint64_t) { static_cast<PipeWireNode*>(owner)->OnTick(); },
                self);
            if (self->timer_ != nullptr) self->ArmAt(0);
            return 0;
        },
        0, nullptr, 0, true, node.get());
    if (node->timer_ == nullptr) return std::unexpected("cannot make the clock of the PipeWire node " + name);
    return node;
}

PipeWireNode::PipeWireNode(PipeWireLink& link, NodeKind kind, std::string description, DeviceClock clock)
    : link_(link), kind_(kind), description_(std::move(description)), clock_(clock), ring_(kRingFrames) {}

PipeWireNode::~PipeWireNode() {
    PipeWireLink::Locked locked(link_);
    if (timer_ != nullptr) {
        pw_loop_invoke(
            link_.DataLoop(),
            [](spa_loop*, bool, std::uint32_t, const void*, std::size_t, void* data) {
                auto* self = static_cast<PipeWireNode*>(data);
                pw_loop_destroy_source(self->link_.DataLoop(), self->timer_);
                self->timer_ = nullptr;
                return 0;
            },
            0, nullptr, 0, true, this);
        // The loop may already have polled the timer in the round that ran the call above: that
        // tick still comes (and finds no timer). Or the call ran inside a tick, whose own call into
        // PipeWire ran the queued calls first: that tick goes on (and arms nothing). A second call
        // returns once that round or tick is over.
        pw_loop_invoke(
            link_.DataLoop(), [](spa_loop*, bool, std::uint32_t, const void*, std::size_t, void*) { return 0; }, 0,
            nullptr, 0, true, nullptr);
    }
    if (stream_ != nullptr) pw_stream_destroy(stream_);
}

std::optional<std::uint64_t> PipeWireNode::DeviceFrameOf(std::uint64_t index) const noexcept {
    const std::int64_t offset = frameOffset_.load(std::memory_order_acquire);
    if (offset == kUntimed || static_cast<std::int64_t>(index) + offset < 0) return std::nullopt;
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(index) + offset);
}

void PipeWireNode::SetDescription(const std::string& description) {
    if (description == description_) return;
    description_ = description;
    PipeWireLink::Locked locked(link_);
    const spa_dict_item item = SPA_DICT_ITEM_INIT(PW_KEY_NODE_DESCRIPTION, description_.c_str());
    const spa_dict dict = SPA_DICT_INIT(&item, 1);
    pw_stream_update_properties(stream_, &dict);
}

void PipeWireNode::ArmAt(std::uint64_t nsec) {
    // A call into PipeWire from this loop's thread (OnTick's trigger) first runs the calls other
    // threads queued for the loop, the destructor's removal of this timer among them.
    if (timer_ == nullptr) return;
    timespec value{};
    value.tv_sec = static_cast<time_t>(nsec / kNanosecondsPerSecond);
    value.tv_nsec = static_cast<long>(nsec % kNanosecondsPerSecond);
    if (nsec == 0) value.tv_nsec = 1;  // at once
    timespec interval{};
    pw_loop_update_timer(link_.DataLoop(), timer_, &value, &interval, true);
}

void PipeWireNode::OnTick() {
    if (timer_ == nullptr) return;  // removed in this round of the loop, or within the last tick
    const auto now = std::chrono::steady_clock::now();
    const std::uint64_t nowNs = Nanoseconds(now);
    if (!pw_stream_is_driving(stream_)) {
        driving_ = false;
        ArmAt(nowNs + kIdleTick);
        return;
    }
    if (!driving_ || Nanoseconds(clock_.TimeOfFrame(frame_)) + kMaximumLateness < nowNs) {
        if (driving_) counters_.lateCycles.fetch_add(1, std::memory_order_relaxed);
        driving_ = true;
        frame_ = clock_.FramesBy(now);
    }
    spa_io_position* position = position_.load(std::memory_order_acquire);
    std::uint64_t duration = position != nullptr ? position->clock.duration : 0;
    if (duration == 0 || duration > kRingFrames) duration = kNodeLatencyFrames;
    const std::uint64_t next = Nanoseconds(clock_.TimeOfFrame(frame_ + duration));
    if (position != nullptr) {
        // What a driver tells its followers about this cycle.
        position->clock.nsec = nowNs;
        position->clock.rate = SPA_FRACTION(1, kSampleRate);
        position->clock.position = frame_;
        position->clock.duration = duration;
        position->clock.delay = 0;
        position->clock.rate_diff = 1.0;
        position->clock.next_nsec = next;
    }
    pw_stream_trigger_process(stream_);
    frame_ += duration;
    ArmAt(next);
}

void PipeWireNode::Process() {
    pw_buffer* buffer = pw_stream_dequeue_buffer(stream_);
    if (buffer == nullptr) return;
    spa_data& data = buffer->buffer->datas[0];
    counters_.cycles.fetch_add(1, std::memory_order_relaxed);
    if (data.data == nullptr) {
        pw_stream_queue_buffer(stream_, buffer);
        return;
    }
    if (kind_ == NodeKind::sink) {
        const std::uint32_t offset = std::min(data.chunk->offset, data.maxsize);
        const auto frames = static_cast<std::uint32_t>(std::min(data.chunk->size, data.maxsize - offset) / sizeof(float));
        const auto* samples = reinterpret_cast<const float*>(static_cast<const std::uint8_t*>(data.data) + offset);
        // Driving, the cycle's frames are the device clock's, from the position OnTick set.
        const spa_io_position* position = position_.load(std::memory_order_acquire);
        frameOffset_.store(driving_ && position != nullptr
                               ? static_cast<std::int64_t>(position->clock.position) -
                                     static_cast<std::int64_t>(ring_.WrittenCount())
                               : kUntimed,
                           std::memory_order_release);
        const std::size_t pushed = ring_.Push(std::span<const float>(samples, frames));
        if (pushed < frames) counters_.xruns.fetch_add(1, std::memory_order_relaxed);
        counters_.frames.fetch_add(pushed, std::memory_order_relaxed);
    } else {
        auto frames = static_cast<std::uint32_t>(data.maxsize / sizeof(float));
        if (buffer->requested != 0) frames = std::min<std::uint32_t>(frames, static_cast<std::uint32_t>(buffer->requested));
        FillSource(static_cast<float*>(data.data), frames);
        data.chunk->offset = 0;
        data.chunk->stride = sizeof(float);
        data.chunk->size = frames * static_cast<std::uint32_t>(sizeof(float));
        counters_.frames.fetch_add(frames, std::memory_order_relaxed);
    }
    pw_stream_queue_buffer(stream_, buffer);
}

void PipeWireNode::FillSource(float* out, std::uint32_t frames) {
    if (restarted_.exchange(false)) primed_ = false;
    const std::size_t target = kNodeChunkFrames + frames + kSourceMargin;
    const std::size_t waiting = ring_.Size();
    if (!primed_) {
        if (waiting < target) {
            std::memset(out, 0, frames * sizeof(float));
            return;
        }
        ring_.Discard(waiting - target);
        primed_ = true;
        slackMinimum_ = SIZE_MAX;
        windowFrames_ = 0;
    } else if (waiting > target + kSourceExcess) {
        ring_.Discard(waiting - target);
        counters_.xruns.fetch_add(1, std::memory_order_relaxed);
    }
    // The least left after a cycle, over a second: the margin, give or take a quantum (the
    // service's 10 ms chunks against the quanta). More than a quantum above that is latency a burst
    // (the service catching up after a stall) left behind, given back in one step.
    const std::size_t size = ring_.Size();
    slackMinimum_ = std::min(slackMinimum_, size > frames ? size - frames : 0);
    windowFrames_ += frames;
    if (windowFrames_ >= kSampleRate) {
        const std::size_t keep = kSourceMargin + frames;
        if (slackMinimum_ != SIZE_MAX && slackMinimum_ > keep + frames) {
            ring_.Discard(slackMinimum_ - keep);
            counters_.xruns.fetch_add(1, std::memory_order_relaxed);
        }
        slackMinimum_ = SIZE_MAX;
        windowFrames_ = 0;
    }
    const std::size_t got = ring_.Pop(std::span<float>(out, frames));
    if (got < frames) {
        std::memset(out + got, 0, (frames - got) * sizeof(float));
        counters_.xruns.fetch_add(1, std::memory_order_relaxed);
        primed_ = false;
        slackMinimum_ = SIZE_MAX;
        windowFrames_ = 0;
    }
}

}  // namespace vdm::vaudiod
