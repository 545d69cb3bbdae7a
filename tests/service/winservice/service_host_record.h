// The record through which the tests steer and watch vdm_test_service's processing:
// HKLM\SOFTWARE\VdmTests\ServiceHost (see test_service_host.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/registry.h"
#include "platform/core/system_error.h"
#include "platform/core/text.h"
#include "tests/support/registry_bytes.h"

namespace vdm::test {

inline constexpr std::string_view kServiceHostKey = "SOFTWARE\\VdmTests\\ServiceHost";
// Runs and Stops are read as numbers, Arguments as text; Behaviour is written as text.
inline constexpr std::string_view kRunsValue = "Runs";
inline constexpr std::string_view kStopsValue = "Stops";
inline constexpr std::string_view kArgumentsValue = "Arguments";
inline constexpr std::string_view kBehaviourValue = "Behaviour";

// Its writes report nothing: a failed one shows in what the tests read back.
class ServiceHostRecord {
public:
    // Creating the key, not just opening it, lets a test set a behaviour before the service has
    // ever run.
    ServiceHostRecord() {
        platform::RegistryKey::Root(platform::RegistryHive::localMachine)
            .Create(kServiceHostKey, platform::kKeyAllAccess, key_)
            .ignore();
    }

    std::uint32_t Number(std::string_view name) const {
        std::uint32_t value = 0;
        std::uint32_t size = sizeof value;
        std::uint32_t type = 0;
        // A missing value, or one that is not four bytes long, reads as 0, so the first Increment
        // stores 1.
        if (key_.QueryValue(name, &type, &value, &size) != platform::kErrorSuccess || size != sizeof value) return 0;
        return value;
    }

    std::uint32_t Increment(std::string_view name) {
        // Reading and writing are separate steps, so each value needs a single writer at a time.
        const std::uint32_t value = Number(name) + 1;
        key_.SetValue(name, platform::kRegDword, std::as_bytes(std::span(&value, 1))).ignore();
        return value;
    }

    std::string Text(std::string_view name) const {
        std::uint32_t type = 0;
        std::vector<std::byte> data;
        // Only a REG_SZ value is accepted; a missing value or another type gives empty text.
        if (platform::ReadValue(key_, "", name, platform::kRrfRtRegSz, type, data) != platform::kErrorSuccess) {
            return {};
        }
        // Registry strings usually include their terminator, so trailing NULs are cut before the
        // conversion; otherwise comparisons with plain text would fail.
        std::u16string wide = Utf16Text(data);
        while (!wide.empty() && wide.back() == u'\0') wide.pop_back();
        return platform::ToUtf8(wide);
    }

    void SetText(std::string_view name, std::string_view text) {
        key_.SetValue(name, platform::kRegSz, Utf16Bytes(text)).ignore();
    }

    // Removes the whole record, if there is one.
    static void Clear() {
        // A record object made earlier still holds the deleted key, so make a new one afterwards,
        // as the helpers of ServiceTest do on each call.
        platform::RegistryKey::Root(platform::RegistryHive::localMachine).DeleteTree(kServiceHostKey).ignore();
    }

private:
    platform::RegistryKey key_;
};

}  // namespace vdm::test
