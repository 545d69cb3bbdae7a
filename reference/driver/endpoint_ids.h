// The ids of a device's two audio endpoints. Each id is the flow's prefix and a GUID derived from
// the node's instance id (a name-based GUID, so the same node always gets the same endpoints and a
// renamed description survives a restart of the driver).
#pragma once

#include <string>
#include <string_view>

#include "platform/core/guid.h"

namespace vdm::vaudiod {

enum class Flow { render, capture };

// "render" / "capture": the endpoint record's "Direction".
std::string_view FlowName(Flow flow);

// The name-based GUID of the endpoint of `flow` of the node `instanceId` (case does not matter).
platform::Guid EndpointGuid(std::string_view instanceId, Flow flow);
// "{0.0.0.00000000}.{<guid>}" for render, "{0.0.1.00000000}.{<guid>}" for capture, the GUID in
// lower case.
std::string EndpointId(std::string_view instanceId, Flow flow);

}  // namespace vdm::vaudiod
