#include "service/winservice/event_source_registration.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console.h"
#include "platform/registry.h"
#include "platform/system_error.h"
#include "platform/text.h"
#include "service/log/event_log_appender.h"

namespace vdm::service {

namespace {

constexpr std::string_view kApplicationLogKey = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\";
constexpr std::uint32_t kTypesSupported = 7;  // error, warning and information
constexpr std::string_view kEventMessageFile =
    "%windir%\\Microsoft.NET\\Framework\\v4.0.30319\\EventLogMessages.dll;"
    "%windir%\\Microsoft.NET\\Framework\\v2.0.50727\\EventLogMessages.dll";

std::string SourceKeyPath() { return std::string(kApplicationLogKey) + std::string(log::kEventSourceName); }

std::vector<std::byte> Utf16WithNull(std::string_view text) {
    std::vector<std::byte> data;
    for (const char16_t unit : platform::FromUtf8(text)) {
        data.push_back(static_cast<std::byte>(unit & 0xFF));
        data.push_back(static_cast<std::byte>(unit >> 8));
    }
    data.insert(data.end(), 2, std::byte{0});
    return data;
}

std::vector<std::byte> DwordData(std::uint32_t value) {
    std::vector<std::byte> data;
    for (int shift = 0; shift < 32; shift += 8) data.push_back(static_cast<std::byte>((value >> shift) & 0xFF));
    return data;
}

}  // namespace

bool RegisterEventLogSource() {
    const platform::RegistryKey machine = platform::RegistryKey::Root(platform::RegistryHive::localMachine);
    platform::RegistryKey existing;
    if (machine.Open(SourceKeyPath(), platform::kKeyRead, existing) == platform::kErrorSuccess) return true;
    platform::RegistryKey source;
    if (machine.Create(SourceKeyPath(), platform::kKeySetValue, source) != platform::kErrorSuccess) {
        platform::WriteStderr("Failed to register EventLog entry\n");
        return false;
    }
    source.SetValue("TypesSupported", platform::kRegDword, DwordData(kTypesSupported));
    source.SetValue("EventMessageFile", platform::kRegExpandSz, Utf16WithNull(kEventMessageFile));
    source.Close();
    platform::WriteStdout("EventLog registration success\n");
    return true;
}

void UnregisterEventLogSource() {
    const platform::RegistryKey machine = platform::RegistryKey::Root(platform::RegistryHive::localMachine);
    platform::RegistryKey source;
    if (machine.Open(SourceKeyPath(), platform::kKeyRead, source) != platform::kErrorSuccess) return;
    source.Close();
    machine.DeleteTree(SourceKeyPath());
    platform::WriteStdout("EventLog unregistration done\n");
}

}  // namespace vdm::service
