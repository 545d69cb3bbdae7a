// One of a device's two PipeWire nodes: its sink (what applications play, handed to the device's
// playback side) or its source (what the service hands back, for applications to record).
//
// Threads: the daemon's loop thread creates, renames and destroys the node (under the link's lock)
// and is the ring's other end: it consumes a sink's ring and produces into a source's. PipeWire's
// real-time data thread runs the process callback and the device-clock timer; it touches only the
// ring, the counters (atomics) and state of its own, and never locks, allocates, logs or blocks.
//
// Clocking: the node is a PipeWire driver paced by the device's own 48 kHz clock. While it drives
// its part of the graph, a timer in the data thread starts a graph cycle at each quantum boundary
// of the device clock (frame times computed from the device's start, never summed) and gives the
// cycle the device's frame number, so the applications linked to it run exactly at the device's
// rate and nothing drifts; a sink's samples carry that frame number into the device (DeviceFrameOf).
// When another driver runs the graph (the node was linked into a group with a higher-priority
// driver), the node follows it and the ring absorbs the difference: past its bounds a source drops
// or pads, the sink's side likewise (AudioPath::MixPlayed), each counted as an xrun.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <climits>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "reference/driver/device_clock.h"
#include "reference/driver/pipewire_link.h"
#include "reference/driver/sample_ring.h"

struct pw_stream;
struct spa_source;
struct spa_io_position;

namespace vdm::vaudiod {

enum class NodeKind { sink, source };

// One chunk of the service (10 ms): the source keeps this much, a quantum and a margin buffered.
inline constexpr std::uint32_t kNodeChunkFrames = kSampleRate / 100;
// The quantum the nodes ask the graph for (the graph may round it).
inline constexpr std::uint32_t kNodeLatencyFrames = kNodeChunkFrames;

struct NodeCounters {
    std::atomic<std::uint64_t> cycles{0};      // process callbacks
    std::atomic<std::uint64_t> frames{0};      // frames moved through the node
    std::atomic<std::uint64_t> xruns{0};       // frames padded or dropped (each time once)
    std::atomic<std::uint64_t> lateCycles{0};  // device-clock ticks the data thread missed
};

class PipeWireNode {
public:
    // `name` is node.name (stable), `description` node.description; `clock` the device's clock.
    static std::expected<std::unique_ptr<PipeWireNode>, std::string> Create(PipeWireLink& link, NodeKind kind,
                                                                           const std::string& name,
                                                                           const std::string& description,
                                                                           DeviceClock clock);
    // Takes the node out of the graph (under the link's lock).
    ~PipeWireNode();
    PipeWireNode(const PipeWireNode&) = delete;
    PipeWireNode& operator=(const PipeWireNode&) = delete;

    // Sets node.description, live.
    void SetDescription(const std::string& description);
    const std::string& Description() const noexcept { return description_; }

    // The samples between the daemon's thread and the data thread.
    SampleRing& Ring() noexcept { return ring_; }
    // A sink that drives: the device frame of the ring's sample `index` (its samples are the
    // device clock's own frames); nothing while another driver runs it.
    std::optional<std::uint64_t> DeviceFrameOf(std::uint64_t index) const noexcept;
    const NodeCounters& Counters() const noexcept { return counters_; }

private:
    PipeWireNode(PipeWireLink& link, NodeKind kind, std::string description, DeviceClock clock);
    void Process();                 // data thread
    void OnTick();                  // data thread
    void ArmAt(std::uint64_t nsec);  // data thread
    void FillSource(float* out, std::uint32_t frames);  // data thread

    struct Hooks;
    PipeWireLink& link_;
    NodeKind kind_;
    std::string description_;
    DeviceClock clock_;
    SampleRing ring_;
    NodeCounters counters_;
    std::unique_ptr<Hooks> hooks_;
    pw_stream* stream_ = nullptr;
    spa_source* timer_ = nullptr;  // added, armed and destroyed on the data thread
    // Data thread only (position_ aside).
    // A driving sink's device frame minus ring index (both counted from the start): published with
    // each cycle's samples; kUntimed while it follows another driver.
    static constexpr std::int64_t kUntimed = INT64_MIN;
    std::atomic<std::int64_t> frameOffset_{kUntimed};
    std::atomic<bool> restarted_{false};  // set by PipeWire's thread when the node stops streaming
    std::atomic<spa_io_position*> position_{nullptr};  // set by PipeWire's thread
    bool driving_ = false;
    std::uint64_t frame_ = 0;  // the device frame of the next cycle's start
    bool primed_ = false;      // a source has its margin buffered
    std::size_t slackMinimum_ = SIZE_MAX;  // a source's least samples left after a cycle, this window
    std::size_t windowFrames_ = 0;         // the frames of the window so far
};

}  // namespace vdm::vaudiod
