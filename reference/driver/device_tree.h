// The device tree in the registry (HKLM\SYSTEM\CurrentControlSet\Enum): the nodes the driver
// serves, their removal marks, and the endpoint records the driver publishes for its devices under
// Enum\SWD\MMDEVAPI.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/registry/registry.h"
#include "reference/driver/endpoint_ids.h"

namespace vdm::vaudiod {

struct DeviceNode {
    std::string instanceId;  // as its keys are written, e.g. ROOT\MEDIA\0000
    bool installed = false;  // has "DriverVersion"
    bool removalPending = false;
};

// The nodes below Enum whose "HardwareID" holds kHardwareId, installed or not.
std::vector<DeviceNode> FindDriverNodes();
// Whether the node key exists (any node, whatever its hardware id).
bool NodeExists(std::string_view instanceId);
// The node key's own spelling of an instance id given in any case; nothing when it does not exist.
std::optional<std::string> NodeInstanceId(std::string_view instanceId);
// "Device Parameters\RefuseRemoval" = 1 under the node.
bool NodeRefusesRemoval(std::string_view instanceId);
// "RemovalPending" = 1: the removal completes when the driver starts again.
platform::SystemError MarkRemovalPending(std::string_view instanceId);
// Deletes the node key and the endpoint records its "Children" name.
platform::SystemError DeleteNode(std::string_view instanceId);

// Endpoint states as the audio system numbers them.
inline constexpr std::uint32_t kEndpointActive = 1;
inline constexpr std::uint32_t kEndpointNotPresent = 4;

struct EndpointRecord {
    std::string id;  // "{0.0.0.00000000}.{...}"
    std::string description;
    std::uint32_t state = 0;
    std::string direction;  // "render" / "capture"
    std::string stream;     // the FIFO path
    std::string parent;     // the node's instance id
};

// "SWD\MMDEVAPI\<endpoint id>": how the node's "Children" names an endpoint.
std::string EndpointChildName(std::string_view endpointId);

// Writes the records of the node's two endpoints (active, with their streams; a description
// someone wrote is kept) and the node's "Children".
platform::SystemError PublishEndpoints(std::string_view instanceId, const std::filesystem::path& playbackStream,
                                       const std::filesystem::path& recordingStream);
// The node is gone: its endpoints go too.
void DeleteEndpointRecords(std::string_view instanceId);
// The device stopped but its node stays: its endpoints are there but not present.
void MarkEndpointsNotPresent(std::string_view instanceId);
// Endpoint records whose parent node is gone are deleted; every other record of the driver is
// marked not present, until its device starts.
void SweepEndpointRecords();

// The record of an endpoint id; nothing when it does not exist.
std::optional<EndpointRecord> ReadEndpointRecord(std::string_view endpointId);
// The endpoint records a node's "Children" names, in that order.
std::vector<EndpointRecord> NodeEndpoints(std::string_view instanceId);

// The descriptions of the node's playback and recording endpoints (the defaults where a record or
// its description is missing).
std::pair<std::string, std::string> EndpointDescriptions(std::string_view instanceId);

// The default descriptions of the endpoints.
std::string DefaultEndpointDescription(Flow flow);

}  // namespace vdm::vaudiod
