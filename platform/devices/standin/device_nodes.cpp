/*
 * Reads device nodes out of the registry store, where a node is a key three levels below the
 * enumeration key: enumerator, device, instance. AllNodes walks those levels and ReadNode opens
 * one path directly; both hand the open key to NodeFromKey, so a node reads the same either way.
 * Nothing here writes to the registry or keeps state between calls. Keys and values that can not
 * be read are treated as absent, not reported as errors.
 */
#include "platform/devices/standin/device_nodes.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include "platform/devices/standin/wire_protocol.h"
#include "platform/devices/inf_file.h"
#include "platform/registry/registry.h"
#include "platform/core/system_error.h"
#include "platform/core/text.h"

namespace vdm::platform::device_nodes {
namespace {

// Longer than any key name (256 units) with its null.
constexpr std::uint32_t kNameCapacity = 300;

// Any result but success ends the list, so a failing call looks like its end.
std::vector<std::string> SubKeys(const RegistryKey& key) {
    std::vector<std::string> names;
    std::string name;
    for (std::uint32_t index = 0; key.EnumKey(index, kNameCapacity, name) == kErrorSuccess; ++index) {
        names.push_back(name);
    }
    return names;
}

std::optional<std::vector<std::byte>> ValueOf(const RegistryKey& key, const char* name) {
    std::uint32_t type = 0;
    std::vector<std::byte> data;
    if (ReadValue(key, "", name, kRrfRtAny | kRrfNoExpand, type, data) != kErrorSuccess) return std::nullopt;
    return data;
}

// A single string reads as a list of one, so the multi-string reader serves here too; no text
// gives an empty string.
std::string TextOf(const std::vector<std::byte>& bytes) {
    const std::vector<std::string> texts = ReadMultiString(bytes);
    return texts.empty() ? std::string() : texts.front();
}

// A value that is missing leaves its field at the default.
Node NodeFromKey(const RegistryKey& key, std::string instanceId) {
    Node node;
    node.instanceId = std::move(instanceId);
    if (const auto ids = ValueOf(key, kHardwareIdValue)) node.hardwareIds = ReadMultiString(*ids);
    if (const auto version = ValueOf(key, kDriverVersionValue)) node.driverVersion = TextOf(*version);
    if (const auto pending = ValueOf(key, stand_in::kRemovalPendingValue)) {
        // The value's type is not looked at: any byte other than zero means pending, so a DWORD 1
        // (01 00 00 00) does, and empty data does not.
        node.removalPending =
            std::any_of(pending->begin(), pending->end(), [](std::byte b) { return b != std::byte{0}; });
    }
    return node;
}

}  // namespace

std::string NodeKeyPath(std::string_view instanceId) {
    return std::string(stand_in::kEnumKey) + "\\" + std::string(instanceId);
}

std::string RootInstanceId(std::string_view className, std::uint32_t number) {
    char digits[16];
    // Pads to four digits, so class "Media" and number 7 give ROOT\MEDIA\0007.
    std::snprintf(digits, sizeof digits, "%04u", number);
    return "ROOT\\" + AsciiUppercase(className) + "\\" + digits;
}

std::vector<Node> AllNodes() {
    std::vector<Node> nodes;
    RegistryKey enumKey;
    if (RegistryKey::Root(RegistryHive::localMachine).Open(stand_in::kEnumKey, kKeyRead, enumKey) != kErrorSuccess) {
        return nodes;
    }
    for (const std::string& enumerator : SubKeys(enumKey)) {
        RegistryKey enumeratorKey;
        // A key may vanish between listing and opening; it is skipped and the walk goes on.
        if (enumKey.Open(enumerator, kKeyRead, enumeratorKey) != kErrorSuccess) continue;
        for (const std::string& device : SubKeys(enumeratorKey)) {
            RegistryKey deviceKey;
            if (enumeratorKey.Open(device, kKeyRead, deviceKey) != kErrorSuccess) continue;
            for (const std::string& instance : SubKeys(deviceKey)) {
                RegistryKey nodeKey;
                if (deviceKey.Open(instance, kKeyRead, nodeKey) != kErrorSuccess) continue;
                nodes.push_back(NodeFromKey(nodeKey, enumerator + "\\" + device + "\\" + instance));
            }
        }
    }
    // Enumeration order is not relied on; folding the case makes the order independent of how ids
    // are spelled.
    std::sort(nodes.begin(), nodes.end(), [](const Node& left, const Node& right) {
        return AsciiUppercase(left.instanceId) < AsciiUppercase(right.instanceId);
    });
    return nodes;
}

// The node carries the id as the caller spelled it, not as the registry stores it.
std::optional<Node> ReadNode(std::string_view instanceId) {
    RegistryKey key;
    if (RegistryKey::Root(RegistryHive::localMachine).Open(NodeKeyPath(instanceId), kKeyRead, key) != kErrorSuccess) {
        return std::nullopt;
    }
    return NodeFromKey(key, std::string(instanceId));
}

// Finds the first gap: with 0000, 0001 and 0003 present it gives 2, and 0 when the class has no
// key. The number is not reserved, so it holds only until another node is created.
std::uint32_t LowestFreeRootNumber(std::string_view className) {
    std::set<std::uint32_t> taken;
    RegistryKey classKey;
    const std::string path = std::string(stand_in::kEnumKey) + "\\ROOT\\" + AsciiUppercase(className);
    if (RegistryKey::Root(RegistryHive::localMachine).Open(path, kKeyRead, classKey) == kErrorSuccess) {
        for (const std::string& name : SubKeys(classKey)) {
            const bool digits =
                name.size() == 4 && std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
            // The digit check above means stoul can not throw here.
            if (digits) taken.insert(static_cast<std::uint32_t>(std::stoul(name)));
        }
    }
    std::uint32_t number = 0;
    while (taken.contains(number)) ++number;
    return number;
}


// Splits UTF-16LE data at its nulls: "A", null, "B", null, null gives A and B. An odd last byte is
// ignored.
std::vector<std::string> ReadMultiString(const std::vector<std::byte>& bytes) {
    std::vector<std::string> texts;
    std::u16string current;
    for (std::size_t at = 0; at + 1 < bytes.size(); at += 2) {
        const auto unit =
            static_cast<char16_t>(std::to_integer<unsigned>(bytes[at]) | std::to_integer<unsigned>(bytes[at + 1]) << 8);
        if (unit == u'\0') {
            if (current.empty()) break;  // the closing null
            texts.push_back(ToUtf8(current));
            current.clear();
        } else {
            current.push_back(unit);
        }
    }
    // Data that lacks its final null still yields its last text.
    if (!current.empty()) texts.push_back(ToUtf8(current));
    return texts;
}

}  // namespace vdm::platform::device_nodes
