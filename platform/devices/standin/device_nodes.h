// Device nodes of the Linux stand-in: keys SYSTEM\CurrentControlSet\Enum\<instance id> of the
// registry store (HKLM), their values, and the instance numbers of root-enumerated nodes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vdm::platform::device_nodes {

// Values of a node key (devices/standin/wire_protocol.h describes them).
inline constexpr const char* kHardwareIdValue = "HardwareID";
inline constexpr const char* kClassGuidValue = "ClassGUID";
inline constexpr const char* kClassValue = "Class";
inline constexpr const char* kDriverVersionValue = "DriverVersion";

struct Node {
    std::string instanceId;  // e.g. "ROOT\MEDIA\0000", as its keys are written
    std::vector<std::string> hardwareIds;
    std::optional<std::string> driverVersion;  // installed nodes only
    bool removalPending = false;
};

// "SYSTEM\CurrentControlSet\Enum\<instance id>".
std::string NodeKeyPath(std::string_view instanceId);

// "ROOT\<class in upper case>\NNNN".
std::string RootInstanceId(std::string_view className, std::uint32_t number);

// Every node of the device tree, ordered by instance id without regard to case.
std::vector<Node> AllNodes();
std::optional<Node> ReadNode(std::string_view instanceId);

// The lowest number NNNN that no node ROOT\<class>\NNNN has.
std::uint32_t LowestFreeRootNumber(std::string_view className);

// REG_SZ and REG_MULTI_SZ data as the registry keeps it: UTF-16LE, each string with its null,
// the list with a closing null.
std::vector<std::string> ReadMultiString(const std::vector<std::byte>& bytes);

}  // namespace vdm::platform::device_nodes
