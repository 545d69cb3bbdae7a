/*
 * Emulates Windows device installation over a registry: a device node is a key below the local
 * machine root, and driver packages sit in a driver store. A DeviceInfoSet is an in-memory list of
 * elements, each addressed by its position. A new device passes through CreateElement,
 * SetHardwareId, RegisterElement and InstallElement in that order; the first two touch only
 * memory, the third writes the node's key and the fourth its driver version. The lookups then find
 * the node by matching its hardware ids against the stored packages. Calls that change the store
 * or the tree need an effective user id of 0.
 */
#include "platform/devices/device_setup.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "platform/devices/standin/device_nodes.h"
#include "platform/devices/standin/wire_protocol.h"
#include "platform/devices/standin/driver_request.h"
#include "platform/devices/standin/driver_store.h"
#include "platform/devices/inf_file.h"
#include "platform/registry/registry.h"
#include "platform/core/system_error.h"
#include "platform/core/text.h"

namespace vdm::platform {
namespace {

namespace fs = std::filesystem;

// How long a removal waits for the driver's answer (it waits a bounded time for an open handle
// itself, well inside this).
constexpr std::chrono::seconds kRemovalAnswerTimeout{30};

// Registering a node retries with the next free number when another creator took this one; past
// this many numbers something else is wrong.
constexpr int kRegisterAttempts = 10000;

// The node's list of child device ids (devices/standin/wire_protocol.h), written by the driver.
constexpr const char* kChildrenValue = "Children";

// Changes to the driver store and the device tree are the administrator's.
bool IsAdministrator() { return geteuid() == 0; }

// The paths from NodeKeyPath are relative to this root, so each open, create and delete of a node
// starts here.
RegistryKey MachineRoot() { return RegistryKey::Root(RegistryHive::localMachine); }

SystemError SetString(const RegistryKey& key, const char* name, std::string_view text) {
    return key.SetValue(name, kRegSz, TextValueData(text));
}

}  // namespace

// Elements are only appended, never erased, so an index stays good for the life of the set, even
// after its device is removed. The pointers At returns are weaker: the next CreateElement may
// reallocate the vector and leave them dangling.
struct DeviceInfoSet::State {
    struct Element {
        std::string instanceId;
        // Class name and class GUID are filled in by CreateElement only. OfNode leaves them at
        // their defaults, which does no harm because RegisterElement, their one reader, returns
        // early for registered elements.
        std::string className;
        Guid classGuid;
        std::vector<std::string> hardwareIds;
        // True once the node has a key in the registry. It does not go back to false on removal,
        // so RemoveElementGlobally also reads the node itself.
        bool registered = false;
        // Gathered by RemoveElementGlobally and handed out by InstallFlags; bits are only ever
        // added.
        std::uint32_t installFlags = 0;
    };
    // Set by CreateEmpty alone. Sets built by the interface lookups leave it empty, and
    // CreateElement then accepts elements of whatever class.
    std::optional<Guid> classGuid;
    std::vector<Element> elements;

    // A node of the device tree as an element of a set.
    static Element OfNode(const device_nodes::Node& node) {
        Element element;
        element.instanceId = node.instanceId;
        element.hardwareIds = node.hardwareIds;
        element.registered = true;
        return element;
    }

    SystemResult<Element*> At(std::uint32_t index) {
        // The error matches what Windows reports at the end of an enumeration: with two elements,
        // indexes 0 and 1 succeed and 2 gives kErrorNoMoreItems, so callers can count up until
        // they see it.
        if (index >= elements.size()) return std::unexpected(kErrorNoMoreItems);
        return &elements[index];
    }
};

SystemResult<RebootNeeded> InstallDriverPackage(const fs::path& infFullPath) {
    if (!IsAdministrator()) return std::unexpected(kErrorAccessDenied);
    // Every store error goes back to the caller, including the kErrorNoMoreItems that
    // UpdateDriverForDevices accepts as "already stored".
    if (const auto stored = driver_store::Store(infFullPath); !stored) return std::unexpected(stored.error());
    return RebootNeeded{};
}

SystemResult<RebootNeeded> UpdateDriverForDevices(const std::string& hardwareId,
                                                  const fs::path& infFullPath) {
    if (!IsAdministrator()) return std::unexpected(kErrorAccessDenied);
    // As on Windows the package goes into the store first unless it is there already.
    if (const auto stored = driver_store::Store(infFullPath); !stored && stored.error() != kErrorNoMoreItems) {
        return std::unexpected(stored.error());
    }
    // The package is looked up by file name without directory or extension, so /tmp/a/sample.inf
    // is searched for as "sample".
    const std::optional<driver_store::StoredPackage> package = driver_store::FindStored(infFullPath.stem().string());
    if (!package) return std::unexpected(kErrorFileNotFound);

    std::vector<device_nodes::Node> nodes = device_nodes::AllNodes();
    // What remains are the nodes that carry this hardware id, ignoring ASCII case, and are not
    // waiting to be removed. A new driver version on a node about to vanish would be pointless.
    std::erase_if(nodes, [&](const device_nodes::Node& node) {
        return node.removalPending ||
               std::none_of(node.hardwareIds.begin(), node.hardwareIds.end(),
                            [&](const std::string& id) { return EqualsIgnoringAsciiCase(id, hardwareId); });
    });
    // The order of these two checks decides the error: without a matching device the caller gets
    // kErrorNoSuchDevinst, even if the package does not support the id either.
    if (nodes.empty()) return std::unexpected(kErrorNoSuchDevinst);
    if (!inf::SupportsHardwareId(package->inf, hardwareId)) return std::unexpected(kErrorNoDriverSelected);

    const std::string version = inf::VersionText(package->version);
    bool updated = false;
    for (const device_nodes::Node& node : nodes) {
        // A node that has no driver yet compares unequal to any version text, so it is updated
        // like one with a different version. The test is for equality, not for newer, so an older
        // package replaces a newer one.
        if (node.driverVersion == version) continue;
        RegistryKey key;
        SystemError status = MachineRoot().Open(device_nodes::NodeKeyPath(node.instanceId), kKeyAllAccess, key);
        if (status == kErrorFileNotFound) continue;  // removed meanwhile
        if (status == kErrorSuccess) status = SetString(key, device_nodes::kDriverVersionValue, version);
        // A failure ends the loop at once. Nodes written before it keep the new version, and a
        // repeated call skips them through the comparison above.
        if (status != kErrorSuccess) return std::unexpected(status);
        updated = true;
    }
    // Every node has this driver already: it is no better match than the current one.
    if (!updated) return std::unexpected(kErrorNoMoreItems);
    return RebootNeeded{};
}

SystemResult<InfClass> ReadInfClass(const fs::path& infFullPath) {
    const auto file = driver_store::LoadInf(infFullPath);
    if (!file) return std::unexpected(file.error());
    const auto infClass = inf::ReadClass(*file);
    if (!infClass) return std::unexpected(infClass.error());
    // The caller's buffer holds 32 characters with the null, as MAX_CLASS_NAME_LEN.
    if (infClass->className.size() > 31) return std::unexpected(kErrorInsufficientBuffer);
    return InfClass{infClass->classGuid, infClass->className};
}

DeviceInfoSet::DeviceInfoSet(std::unique_ptr<State> state) : state_(std::move(state)) {}
DeviceInfoSet::DeviceInfoSet(DeviceInfoSet&&) noexcept = default;
DeviceInfoSet& DeviceInfoSet::operator=(DeviceInfoSet&&) noexcept = default;
// The destructor and the moves are defaulted here, where State is a complete type, because
// unique_ptr needs the full definition to delete it. A moved-from set holds a null state_, so its
// other methods must not be called.
DeviceInfoSet::~DeviceInfoSet() = default;

SystemResult<DeviceInfoSet> DeviceInfoSet::CreateEmpty(const Guid& classGuid) {
    auto state = std::make_unique<State>();
    state->classGuid = classGuid;
    return DeviceInfoSet(std::move(state));
}

namespace {

// An installed node exposes the interface class when a stored package registers it for one of the
// node's hardware ids.
bool ExposesInterface(const device_nodes::Node& node, const std::vector<driver_store::StoredPackage>& packages,
                      const Guid& interfaceClass) {
    // RegisterElement writes no driver version, so a registered node stays invisible to both
    // interface lookups until InstallElement or UpdateDriverForDevices has given it one.
    if (!node.driverVersion) return false;
    // Any stored package that declares the interface for one of the ids is enough; it need not be
    // the one whose version the node carries.
    return std::any_of(packages.begin(), packages.end(), [&](const driver_store::StoredPackage& package) {
        return std::any_of(node.hardwareIds.begin(), node.hardwareIds.end(), [&](const std::string& id) {
            return inf::DeclaresInterface(package.inf, id, interfaceClass);
        });
    });
}

// ENUMERATOR\DEVICE\INSTANCE with three non-empty names: anything else would name another key.
bool IsInstanceIdShape(std::string_view instanceId) {
    int separators = 0;
    for (std::size_t index = 0; index < instanceId.size(); ++index) {
        if (instanceId[index] != '\\') continue;
        // An empty first or middle name shows up as a separator at the start or right after
        // another one.
        if (index == 0 || instanceId[index - 1] == '\\') return false;
        ++separators;
    }
    return separators == 2 && instanceId.back() != '\\';
}

// DEVPROPTYPE of a node value of another registry type.
std::uint32_t PropertyTypeOfValue(std::uint32_t registryType) {
    constexpr std::uint32_t kDevPropTypeUint32 = 0x07;
    constexpr std::uint32_t kDevPropTypeUint64 = 0x09;
    constexpr std::uint32_t kDevPropTypeString = 0x12;
    constexpr std::uint32_t kDevPropTypeBinary = 0x1003;
    switch (registryType) {
        case kRegMultiSz: return kDevPropTypeStringList;
        case kRegSz:
        case kRegExpandSz: return kDevPropTypeString;
        case kRegDword: return kDevPropTypeUint32;
        case kRegQword: return kDevPropTypeUint64;
        default: return kDevPropTypeBinary;
    }
}

}  // namespace

SystemResult<DeviceInfoSet> DeviceInfoSet::PresentWithInterface(const Guid& interfaceClass) {
    auto state = std::make_unique<State>();
    // The packages are read once before the loop, so all nodes are judged against the same state
    // of the store.
    const std::vector<driver_store::StoredPackage> packages = driver_store::StoredPackages();
    for (const device_nodes::Node& node : device_nodes::AllNodes()) {
        if (ExposesInterface(node, packages, interfaceClass)) state->elements.push_back(State::OfNode(node));
    }
    return DeviceInfoSet(std::move(state));
}

SystemResult<DeviceInfoSet> DeviceInfoSet::DeviceWithInterface(const Guid& interfaceClass,
                                                               const std::string& instanceId) {
    auto state = std::make_unique<State>();
    // A malformed id, an unknown node and a node without the interface all give an empty set, not
    // an error. Callers tell them from a hit with HasElement(0).
    if (IsInstanceIdShape(instanceId)) {
        const std::optional<device_nodes::Node> node = device_nodes::ReadNode(instanceId);
        if (node && ExposesInterface(*node, driver_store::StoredPackages(), interfaceClass)) {
            state->elements.push_back(State::OfNode(*node));
        }
    }
    return DeviceInfoSet(std::move(state));
}

SystemResult<std::uint32_t> DeviceInfoSet::CreateElement(const std::string& className,
                                                         const Guid& classGuid) {
    if (className.empty()) return std::unexpected(kErrorInvalidParameter);
    if (state_->classGuid && *state_->classGuid != classGuid) return std::unexpected(kErrorClassMismatch);
    State::Element element;
    element.className = className;
    element.classGuid = classGuid;
    // The number is looked up, not reserved. Two elements of one class made before either is
    // registered can carry the same id; RegisterElement settles that.
    element.instanceId = device_nodes::RootInstanceId(className, device_nodes::LowestFreeRootNumber(className));
    state_->elements.push_back(std::move(element));
    return static_cast<std::uint32_t>(state_->elements.size() - 1);
}

SystemResult<void> DeviceInfoSet::SetHardwareId(std::uint32_t index, const std::string& hardwareId) {
    const auto element = state_->At(index);
    if (!element) return std::unexpected(element.error());
    (*element)->hardwareIds = {hardwareId};
    // Before registration the id lives only in the set, and RegisterElement writes it with the
    // other values. The in-memory list has already been replaced by the time the checks below can
    // fail.
    if (!(*element)->registered) return {};
    // A registered node takes the property at once.
    if (!IsAdministrator()) return std::unexpected(kErrorAccessDenied);
    RegistryKey key;
    SystemError status = MachineRoot().Open(device_nodes::NodeKeyPath((*element)->instanceId), kKeyAllAccess, key);
    if (status == kErrorSuccess) {
        status =
            key.SetValue(device_nodes::kHardwareIdValue, kRegMultiSz, MultiTextValueData(std::vector<std::string>{hardwareId}));
    }
    if (status == kErrorFileNotFound) return std::unexpected(kErrorNoSuchDevinst);
    if (status != kErrorSuccess) return std::unexpected(status);
    return {};
}

SystemResult<void> DeviceInfoSet::RegisterElement(std::uint32_t index) {
    const auto found = state_->At(index);
    if (!found) return std::unexpected(found.error());
    State::Element& element = **found;
    if (element.registered) return {};
    if (!IsAdministrator()) return std::unexpected(kErrorAccessDenied);

    // The number was free when the element was made; a creator that took it since makes this one
    // move on to the next free number, so two nodes never share a key.
    RegistryKey key;
    for (int attempt = 0;; ++attempt) {
        // Tested before each try, so attempts 0 to 9999 each get one Create call and the next
        // round gives up.
        if (attempt == kRegisterAttempts) return std::unexpected(kErrorDevinstAlreadyExists);
        bool created = false;
        const SystemError status =
            MachineRoot().Create(device_nodes::NodeKeyPath(element.instanceId), kKeyAllAccess, key, &created);
        if (status != kErrorSuccess) return std::unexpected(status);
        // Create also succeeds on a key that exists, so only the created flag shows that this call
        // made the node and owns the number.
        if (created) break;
        key.Close().ignore();  // closing a stand-in key cannot fail
        // The instance id can change here, so an id read before registration may be out of date
        // afterwards; callers should ask InstanceId again.
        element.instanceId =
            device_nodes::RootInstanceId(element.className, device_nodes::LowestFreeRootNumber(element.className));
    }
    SystemError status = kErrorSuccess;
    if (!element.hardwareIds.empty()) {
        status = key.SetValue(device_nodes::kHardwareIdValue, kRegMultiSz,
                              MultiTextValueData(element.hardwareIds));
    }
    if (status == kErrorSuccess) status = SetString(key, device_nodes::kClassGuidValue, ToString(element.classGuid));
    if (status == kErrorSuccess) status = SetString(key, device_nodes::kClassValue, element.className);
    if (status != kErrorSuccess) return std::unexpected(status);
    // Set only after all values are written, since the flag lets InstallElement proceed and turns
    // later RegisterElement calls into no-ops.
    element.registered = true;
    return {};
}

SystemResult<RebootNeeded> DeviceInfoSet::InstallElement(std::uint32_t index) {
    const auto found = state_->At(index);
    if (!found) return std::unexpected(found.error());
    const State::Element& element = **found;
    if (!element.registered) return std::unexpected(kErrorNoSuchDevinst);
    if (!IsAdministrator()) return std::unexpected(kErrorAccessDenied);
    // The choice rests on the element's own hardware ids as held in the set. An element registered
    // without any has nothing to match a package with.
    const std::optional<driver_store::StoredPackage> package = driver_store::BestPackageFor(element.hardwareIds);
    if (!package) return std::unexpected(kErrorNoDriverSelected);
    RegistryKey key;
    SystemError status = MachineRoot().Open(device_nodes::NodeKeyPath(element.instanceId), kKeyAllAccess, key);
    if (status == kErrorFileNotFound) return std::unexpected(kErrorNoSuchDevinst);
    if (status == kErrorSuccess)
        status = SetString(key, device_nodes::kDriverVersionValue, inf::VersionText(package->version));
    if (status != kErrorSuccess) return std::unexpected(status);
    return RebootNeeded{};
}

SystemResult<bool> DeviceInfoSet::HasElement(std::uint32_t index) const {
    // The list is in memory, so this cannot fail here; the result type leaves room for platforms
    // where the enumeration can.
    return index < state_->elements.size();
}

SystemResult<std::string> DeviceInfoSet::InstanceId(std::uint32_t index) const {
    const auto element = state_->At(index);
    if (!element) return std::unexpected(element.error());
    return (*element)->instanceId;
}

SystemResult<std::string> DeviceInfoSet::DeviceIdThroughConfigManager(std::uint32_t index) const {
    return InstanceId(index);
}

SystemResult<void> DeviceInfoSet::RemoveElementGlobally(std::uint32_t index) {
    const auto found = state_->At(index);
    if (!found) return std::unexpected(found.error());
    State::Element& element = **found;
    if (!IsAdministrator()) return std::unexpected(kErrorAccessDenied);
    // The second test catches a node that was removed after the set was built or by an earlier
    // call on this element.
    if (!element.registered || !device_nodes::ReadNode(element.instanceId)) return std::unexpected(kErrorNoSuchDevinst);

    // Blocks for up to kRemovalAnswerTimeout. The outcome decides who deletes the node: a running
    // driver, the driver at its next start, or this method when no driver runs.
    const driver_request::RemovalOutcome outcome =
        driver_request::RequestRemoval(element.instanceId, kRemovalAnswerTimeout);
    switch (outcome.kind) {
        case driver_request::RemovalOutcome::Kind::answered:
            if (outcome.status != kErrorSuccess) return std::unexpected(outcome.status);
            // The driver's flags are merged into the element, so a caller must read InstallFlags
            // after a successful removal to learn whether a restart is needed.
            element.installFlags |= outcome.installFlags;
            return {};
        case driver_request::RemovalOutcome::Kind::unanswered: {
            // The driver finishes the removal when it starts again.
            RegistryKey key;
            if (MachineRoot().Open(device_nodes::NodeKeyPath(element.instanceId), kKeyAllAccess, key) ==
                kErrorSuccess) {
                const std::uint32_t one = 1;
                // Best effort: the caller is told to restart either way.
                key.SetValue(stand_in::kRemovalPendingValue, kRegDword,
                             std::as_bytes(std::span<const std::uint32_t>(&one, 1)))
                    .ignore();
            }
            // The removal counts as a success although the node still exists; this flag is how the
            // caller learns that it is unfinished.
            element.installFlags |= kDiNeedReboot;
            return {};
        }
        case driver_request::RemovalOutcome::Kind::noDriver:
            break;
    }
    // No driver runs, so no device does: the node goes at once.
    const SystemError status = MachineRoot().DeleteTree(device_nodes::NodeKeyPath(element.instanceId));
    // Someone else deleted the node between the check above and this call.
    if (status == kErrorFileNotFound) return std::unexpected(kErrorNoSuchDevinst);
    if (status != kErrorSuccess) return std::unexpected(status);
    return {};
}

SystemResult<std::uint32_t> DeviceInfoSet::InstallFlags(std::uint32_t index) const {
    const auto element = state_->At(index);
    if (!element) return std::unexpected(element.error());
    return (*element)->installFlags;
}

SystemResult<DeviceStringListProperty> DeviceInfoSet::Children(std::uint32_t index) const {
    // The caller's buffer, as on Windows.
    constexpr std::size_t kBufferBytes = 1024;
    const auto element = state_->At(index);
    if (!element) return std::unexpected(element.error());
    RegistryKey node;
    // Every failure to open is reported as a missing device. An element that was never registered
    // normally ends here too, as it has no key of its own.
    if (MachineRoot().Open(device_nodes::NodeKeyPath((*element)->instanceId), kKeyRead, node) != kErrorSuccess) {
        return std::unexpected(kErrorNoSuchDevinst);
    }
    std::uint32_t type = 0;
    std::vector<std::byte> data;
    // Any registry type is accepted, so a value of the wrong type is reported through
    // property.type instead of as a read error.
    const SystemError status = ReadValue(node, "", kChildrenValue, kRrfRtAny | kRrfNoExpand, type, data);
    // Keeps a node without a child list (kErrorNotFound) apart from a node that is gone
    // (kErrorNoSuchDevinst).
    if (status == kErrorFileNotFound) return std::unexpected(kErrorNotFound);
    if (status != kErrorSuccess) return std::unexpected(status);
    if (data.size() > kBufferBytes) return std::unexpected(kErrorInsufficientBuffer);
    DeviceStringListProperty property;
    property.type = PropertyTypeOfValue(type);
    // For other types the strings stay empty, so callers must look at the type before taking an
    // empty list to mean no children.
    if (property.type == kDevPropTypeStringList) property.strings = device_nodes::ReadMultiString(data);
    return property;
}

// Only prints the request; nothing is restarted from here.
void PromptForReboot() {
    std::fputs(
        "The device change finishes when the reference driver (vdm-vaudiod) restarts: restart it to complete "
        "the change.\n",
        stderr);
    std::fflush(stderr);
}

}  // namespace vdm::platform
