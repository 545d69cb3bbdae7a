/*
 * Finds the driver's nodes in the registry's device tree, and writes, reads and clears the
 * endpoint records that belong to them. Node and record point at each other: the node's "Children"
 * lists its records, and a record's "Parent" holds the instance id. PublishEndpoints writes both
 * sides, NodeEndpoints follows the first and SweepEndpointRecords the second. Nothing is kept
 * between calls: the functions open their keys anew, and the helpers report a failed open only by
 * returning a key that is not open.
 */
#include "reference/driver/device_tree.h"

#include "platform/devices/standin/wire_protocol.h"
#include "platform/core/system_error.h"
#include "platform/core/text.h"
#include "reference/driver/device_names.h"
#include "reference/driver/registry_values.h"

namespace vdm::vaudiod {

using namespace platform;

namespace {

// Relative to the Enum key, as instance ids are, so one open Enum key serves for both.
constexpr std::string_view kEndpointRecordsKey = "SWD\\MMDEVAPI";

RegistryKey OpenEnum(std::uint32_t access) {
    RegistryKey key;
    // A key that did not open is not open: callers check IsOpen.
    RegistryKey::Root(RegistryHive::localMachine).Open(stand_in::kEnumKey, access, key).ignore();
    return key;
}

// ROOT\MEDIA\0000 has two separators and passes; ROOT\MEDIA has one and fails.
bool IsRootedPath(std::string_view path) {
    // Three names: enumerator, device id, instance. Empty names would reach another key.
    int separators = 0;
    for (std::size_t index = 0; index < path.size(); ++index) {
        if (path[index] != '\\') continue;
        // Catches a leading backslash and, at the second of two in a row, an empty name in the
        // middle. An empty last name is caught after the loop.
        if (index == 0 || path[index - 1] == '\\') return false;
        ++separators;
    }
    return separators == 2 && !path.empty() && path.back() != '\\';
}

// One matching entry of the list is enough; a node without the value does not match.
bool HasHardwareId(const RegistryKey& node) {
    const auto ids = ReadMultiString(node, "", "HardwareID");
    if (!ids) return false;
    for (const std::string& id : *ids) {
        if (platform::EqualsIgnoringAsciiCase(id, kHardwareId)) return true;
    }
    return false;
}

// A malformed id gives a key that is not open, just like a missing node. The check matters most to
// DeleteNode: an id such as ROOT\MEDIA would otherwise open a key above the nodes, and the whole
// tree below it would be deleted.
RegistryKey OpenNode(std::string_view instanceId, std::uint32_t access) {
    RegistryKey node;
    if (!IsRootedPath(instanceId)) return node;
    // `access` applies to the node only; Enum itself is opened for reading, and that key is a
    // temporary that ends with this statement.
    OpenEnum(kKeyRead).Open(instanceId, access, node).ignore();  // as OpenEnum
    return node;
}

std::string RecordPath(std::string_view endpointId) {
    return std::string(kEndpointRecordsKey) + "\\" + std::string(endpointId);
}

}  // namespace

std::vector<DeviceNode> FindDriverNodes() {
    std::vector<DeviceNode> nodes;
    const RegistryKey enumKey = OpenEnum(kKeyRead);
    if (!enumKey.IsOpen()) return nodes;
    for (const std::string& enumerator : SubKeyNames(enumKey)) {
        RegistryKey enumeratorKey;
        // A key that does not open is skipped, here and at the two levels below, so one unreadable
        // branch does not hide the other nodes.
        if (enumKey.Open(enumerator, kKeyRead, enumeratorKey) != kErrorSuccess) continue;
        for (const std::string& device : SubKeyNames(enumeratorKey)) {
            RegistryKey deviceKey;
            if (enumeratorKey.Open(device, kKeyRead, deviceKey) != kErrorSuccess) continue;
            for (const std::string& instance : SubKeyNames(deviceKey)) {
                RegistryKey node;
                if (deviceKey.Open(instance, kKeyRead, node) != kErrorSuccess || !HasHardwareId(node)) continue;
                DeviceNode found;
                found.instanceId = enumerator + "\\" + device + "\\" + instance;
                found.installed = ReadString(node, "", "DriverVersion").has_value();
                // A missing mark reads as 0, which is not pending; only the value 1 counts.
                found.removalPending = ReadDword(node, "", stand_in::kRemovalPendingValue).value_or(0) == 1;
                nodes.push_back(std::move(found));
            }
        }
    }
    return nodes;
}

// False also for a malformed id or a node that cannot be opened for reading. SweepEndpointRecords
// deletes records on this answer.
bool NodeExists(std::string_view instanceId) { return OpenNode(instanceId, kKeyRead).IsOpen(); }

// Walks down one name at a time and takes each spelling from the list of subkeys: root\media\0000
// is built up as ROOT, ROOT\MEDIA, ROOT\MEDIA\0000.
std::optional<std::string> NodeInstanceId(std::string_view instanceId) {
    if (!IsRootedPath(instanceId)) return std::nullopt;
    RegistryKey current = OpenEnum(kKeyRead);
    std::string spelled;
    std::string_view rest = instanceId;
    while (current.IsOpen()) {
        const std::size_t separator = rest.find('\\');
        // At the last name `separator` is npos, and substr then takes all that is left.
        const std::string_view wanted = rest.substr(0, separator);
        std::optional<std::string> match;
        for (const std::string& name : SubKeyNames(current)) {
            if (platform::EqualsIgnoringAsciiCase(name, wanted)) match = name;
        }
        if (!match) return std::nullopt;
        spelled += (spelled.empty() ? "" : "\\") + *match;
        RegistryKey next;
        if (current.Open(*match, kKeyRead, next) != kErrorSuccess) return std::nullopt;
        // Checked after the open, so the id is returned only when the node key itself could be
        // opened.
        if (separator == std::string_view::npos) return spelled;
        current = std::move(next);
        rest = rest.substr(separator + 1);
    }
    return std::nullopt;
}

bool NodeRefusesRemoval(std::string_view instanceId) {
    const RegistryKey node = OpenNode(instanceId, kKeyRead);
    return node.IsOpen() && ReadDword(node, "Device Parameters", "RefuseRemoval").value_or(0) == 1;
}

// Any failure to open the node, not just its absence, is reported as kErrorFileNotFound.
SystemError MarkRemovalPending(std::string_view instanceId) {
    const RegistryKey node = OpenNode(instanceId, kKeyAllAccess);
    if (!node.IsOpen()) return kErrorFileNotFound;
    return WriteDword(node, stand_in::kRemovalPendingValue, 1);
}

SystemError DeleteNode(std::string_view instanceId) {
    const RegistryKey enumKey = OpenEnum(kKeyAllAccess);
    RegistryKey node = OpenNode(instanceId, kKeyRead);
    if (!enumKey.IsOpen() || !node.IsOpen()) return kErrorFileNotFound;
    // Read first, because the list disappears together with the node.
    const auto children = ReadMultiString(node, "", "Children").value_or(std::vector<std::string>{});
    node.Close().ignore();  // released before its tree goes; closing cannot fail here
    // Records left behind are swept when the driver starts (SweepEndpointRecords).
    const std::string prefix = std::string(kEndpointRecordsKey) + "\\";
    for (const std::string& child : children) {
        // "Children" may name keys that are not endpoint records, and those are left alone. The
        // size check keeps out an entry that is the bare prefix, which names no single record.
        if (platform::StartsWithIgnoringAsciiCase(child, prefix) && child.size() > prefix.size()) {
            enumKey.DeleteTree(child).ignore();
        }
    }
    // Reaches records that "Children" does not list, for instance when PublishEndpoints failed
    // before it wrote the list.
    DeleteEndpointRecords(instanceId);
    // Only this status reaches the caller; failures to delete records do not stop the node's
    // deletion.
    return enumKey.DeleteTree(instanceId);
}

std::string EndpointChildName(std::string_view endpointId) { return RecordPath(endpointId); }

// Starts from the defaults and replaces one only when a record has a description of its own.
std::pair<std::string, std::string> EndpointDescriptions(std::string_view instanceId) {
    std::pair<std::string, std::string> descriptions{DefaultEndpointDescription(Flow::render),
                                                     DefaultEndpointDescription(Flow::capture)};
    for (const EndpointRecord& endpoint : NodeEndpoints(instanceId)) {
        // ReadEndpointRecord gives an empty text for a missing "DeviceDesc", so this covers both
        // cases.
        if (endpoint.description.empty()) continue;
        (endpoint.direction == FlowName(Flow::render) ? descriptions.first : descriptions.second) = endpoint.description;
    }
    return descriptions;
}

std::string DefaultEndpointDescription(Flow flow) {
    return flow == Flow::render ? "VDM Virtual Audio Device (playback)" : "VDM Virtual Audio Device (recording)";
}

// "Children" is written last, once both records are complete. An error returns at once and leaves
// what was already written; DeleteEndpointRecords can still find it, since it derives the ids
// again.
SystemError PublishEndpoints(std::string_view instanceId, const std::filesystem::path& playbackStream,
                             const std::filesystem::path& recordingStream) {
    const RegistryKey enumKey = OpenEnum(kKeyAllAccess);
    const RegistryKey node = OpenNode(instanceId, kKeyAllAccess);
    if (!enumKey.IsOpen() || !node.IsOpen()) return kErrorFileNotFound;
    std::vector<std::string> children;
    for (const Flow flow : {Flow::render, Flow::capture}) {
        const std::string id = EndpointId(instanceId, flow);
        RegistryKey record;
        if (const SystemError status = enumKey.Create(RecordPath(id), kKeyAllAccess, record);
            status != kErrorSuccess) {
            return status;
        }
        SystemError status = kErrorSuccess;
        // Written only when absent, which is what keeps a renamed description; the other values
        // are rewritten each time.
        if (!ReadString(record, "", "DeviceDesc")) status = WriteString(record, "DeviceDesc", DefaultEndpointDescription(flow));
        if (status == kErrorSuccess) status = WriteString(record, "Direction", FlowName(flow));
        if (status == kErrorSuccess) {
            status = WriteString(record, "Stream", (flow == Flow::render ? playbackStream : recordingStream).string());
        }
        if (status == kErrorSuccess) status = WriteString(record, "Parent", instanceId);
        // Each write runs only if those before it succeeded, so the record is set active only
        // after its direction, stream and parent are in place.
        if (status == kErrorSuccess) status = WriteDword(record, "State", kEndpointActive);
        if (status != kErrorSuccess) return status;
        children.push_back(EndpointChildName(id));
    }
    return WriteMultiString(node, "Children", children);
}

// Works from the instance id alone and does not open the node, so it can also run when the node is
// already gone.
void DeleteEndpointRecords(std::string_view instanceId) {
    const RegistryKey enumKey = OpenEnum(kKeyAllAccess);
    if (!enumKey.IsOpen()) return;
    // Records left behind are swept when the driver starts (SweepEndpointRecords).
    for (const Flow flow : {Flow::render, Flow::capture}) {
        enumKey.DeleteTree(RecordPath(EndpointId(instanceId, flow))).ignore();
    }
}

void MarkEndpointsNotPresent(std::string_view instanceId) {
    const RegistryKey enumKey = OpenEnum(kKeyAllAccess);
    if (!enumKey.IsOpen()) return;
    for (const Flow flow : {Flow::render, Flow::capture}) {
        RegistryKey record;
        // Opened, not created: a device that has no records must not gain one holding nothing but
        // a state.
        if (enumKey.Open(RecordPath(EndpointId(instanceId, flow)), kKeyAllAccess, record) == kErrorSuccess) {
            WriteDword(record, "State", kEndpointNotPresent).ignore();  // best effort, as the sweep at start
        }
    }
}

// Has to run before devices publish their endpoints: it marks the records of existing nodes not
// present whatever their state, and PublishEndpoints sets them active again.
void SweepEndpointRecords() {
    const RegistryKey enumKey = OpenEnum(kKeyAllAccess);
    RegistryKey records;
    if (!enumKey.IsOpen() || enumKey.Open(kEndpointRecordsKey, kKeyAllAccess, records) != kErrorSuccess) return;
    for (const std::string& id : SubKeyNames(records)) {
        RegistryKey record;
        if (records.Open(id, kKeyAllAccess, record) != kErrorSuccess) continue;
        const auto parent = ReadString(record, "", "Parent");
        const auto direction = ReadString(record, "", "Direction");
        // Records of another publisher are not the driver's to touch.
        if (!parent || !direction || (*direction != "render" && *direction != "capture")) continue;
        // A record counts as the driver's own only if its key name equals the id derived from its
        // "Parent" and "Direction". A record with direction "render" under a {0.0.1.00000000} id,
        // for example, is left untouched.
        if (id != EndpointId(*parent, *direction == "render" ? Flow::render : Flow::capture)) continue;
        // Best effort: what fails now is swept again at the next start.
        if (!NodeExists(*parent)) {
            // Released before its tree is deleted, as in DeleteNode.
            record.Close().ignore();
            records.DeleteTree(id).ignore();
        } else {
            WriteDword(record, "State", kEndpointNotPresent).ignore();
        }
    }
}

// Only a key that cannot be opened gives nothing. Missing values become empty texts or state 0,
// which is neither kEndpointActive nor kEndpointNotPresent.
std::optional<EndpointRecord> ReadEndpointRecord(std::string_view endpointId) {
    const RegistryKey enumKey = OpenEnum(kKeyRead);
    RegistryKey key;
    if (!enumKey.IsOpen() || enumKey.Open(RecordPath(endpointId), kKeyRead, key) != kErrorSuccess) {
        return std::nullopt;
    }
    EndpointRecord record;
    record.id = std::string(endpointId);
    record.description = ReadString(key, "", "DeviceDesc").value_or("");
    record.state = ReadDword(key, "", "State").value_or(0);
    record.direction = ReadString(key, "", "Direction").value_or("");
    record.stream = ReadString(key, "", "Stream").value_or("");
    record.parent = ReadString(key, "", "Parent").value_or("");
    return record;
}

std::vector<EndpointRecord> NodeEndpoints(std::string_view instanceId) {
    std::vector<EndpointRecord> endpoints;
    const RegistryKey node = OpenNode(instanceId, kKeyRead);
    if (!node.IsOpen()) return endpoints;
    const std::string prefix = std::string(kEndpointRecordsKey) + "\\";
    for (const std::string& child : ReadMultiString(node, "", "Children").value_or(std::vector<std::string>{})) {
        if (!platform::StartsWithIgnoringAsciiCase(child, prefix)) continue;
        // The prefix was compared without regard to case, so it is cut off by length (13
        // characters) and not by its text. A child whose record is gone is left out.
        if (auto record = ReadEndpointRecord(std::string_view(child).substr(prefix.size()))) {
            endpoints.push_back(std::move(*record));
        }
    }
    return endpoints;
}

}  // namespace vdm::vaudiod
