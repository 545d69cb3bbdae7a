/*
 * Builds the whole listing as one string in a single pass over the driver's nodes. The daemon is
 * probed once before the loop, so every node is judged against the same answer, and a node counts
 * as running only when the daemon runs and the node's interface folder exists.
 */
#include "reference/driver/list_command.h"

#include <filesystem>

#include "reference/driver/daemon_lock.h"
#include "reference/driver/device_names.h"
#include "reference/driver/device_tree.h"

namespace vdm::vaudiod {

std::string ListDevices() {
    const std::vector<DeviceNode> nodes = FindDriverNodes();
    if (nodes.empty()) return "no devices\n";
    const bool daemonRunning = DaemonRunning();
    std::string text;
    for (const DeviceNode& node : nodes) {
        std::error_code ignored;
        // With an error_code, exists() returns false on a file system error instead of throwing,
        // so one unreadable folder cannot end the listing.
        const bool published = daemonRunning && std::filesystem::exists(InterfaceFolder(node.instanceId), ignored);
        std::string state = published          ? "running"
                            : node.installed   ? "installed, not running"
                                               : "not installed";
        // Wraps the state found above, giving for example "removal pending (running)".
        if (node.removalPending) state = "removal pending (" + state + ")";
        text += node.instanceId + ": " + state + "\n";
        text += "  interface: " + (published ? SymbolicLink(node.instanceId) : std::string("(none)")) + "\n";
        for (const EndpointRecord& endpoint : NodeEndpoints(node.instanceId)) {
            const char* role = endpoint.direction == "render" ? "playback" : "recording";
            text += std::string("  ") + role + ": \"" + endpoint.description + "\" " + endpoint.stream +
                    (endpoint.state == kEndpointActive ? "" : " (not present)") + "\n";
            text += "    id: " + endpoint.id + "\n";
        }
    }
    return text;
}

}  // namespace vdm::vaudiod
