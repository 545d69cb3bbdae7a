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

namespace vdm::test {

inline constexpr std::string_view kServiceHostKey = "SOFTWARE\\VdmTests\\ServiceHost";
inline constexpr std::string_view kRunsValue = "Runs";
inline constexpr std::string_view kStopsValue = "Stops";
inline constexpr std::string_view kArgumentsValue = "Arguments";
inline constexpr std::string_view kBehaviourValue = "Behaviour";

class ServiceHostRecord {
public:
    ServiceHostRecord() {
        platform::RegistryKey::Root(platform::RegistryHive::localMachine)
            .Create(kServiceHostKey, platform::kKeyAllAccess, key_);
    }

    std::uint32_t Number(std::string_view name) const {
        std::uint32_t value = 0;
        std::uint32_t size = sizeof value;
        std::uint32_t type = 0;
        if (key_.QueryValue(name, &type, &value, &size) != platform::kErrorSuccess || size != sizeof value) return 0;
        return value;
    }

    std::uint32_t Increment(std::string_view name) {
        const std::uint32_t value = Number(name) + 1;
        key_.SetValue(name, platform::kRegDword, std::as_bytes(std::span(&value, 1)));
        return value;
    }

    std::string Text(std::string_view name) const {
        std::uint32_t type = 0;
        std::vector<std::byte> data;
        if (platform::ReadValue(key_, "", name, platform::kRrfRtRegSz, type, data) != platform::kErrorSuccess) {
            return {};
        }
        std::u16string wide;
        for (std::size_t index = 0; index + 1 < data.size(); index += 2) {
            wide.push_back(static_cast<char16_t>(std::to_integer<unsigned>(data[index]) |
                                                 (std::to_integer<unsigned>(data[index + 1]) << 8)));
        }
        while (!wide.empty() && wide.back() == u'\0') wide.pop_back();
        return platform::ToUtf8(wide);
    }

    void SetText(std::string_view name, std::string_view text) {
        std::vector<std::byte> data;
        for (const char16_t unit : platform::FromUtf8(text)) {
            data.push_back(static_cast<std::byte>(unit & 0xFF));
            data.push_back(static_cast<std::byte>(unit >> 8));
        }
        data.insert(data.end(), 2, std::byte{0});
        key_.SetValue(name, platform::kRegSz, data);
    }

    // Removes the whole record.
    static void Clear() {
        platform::RegistryKey::Root(platform::RegistryHive::localMachine).DeleteTree(kServiceHostKey);
    }

private:
    platform::RegistryKey key_;
};

}  // namespace vdm::test
