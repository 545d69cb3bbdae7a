/*
 * Creates and deletes the registry key that makes the service's log a source in the Application
 * event log. Both functions address the same path under the local machine root and look for the
 * key first, so registering twice or removing an absent source changes nothing. Neither touches
 * the service itself.
 */
#include "service/winservice/event_source_registration.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/console.h"
#include "platform/registry/registry.h"
#include "platform/core/system_error.h"
#include "platform/core/text.h"
#include "service/log/event_log_appender.h"

namespace vdm::service {

namespace {

// Ends in a backslash because the source name is appended to it directly.
constexpr std::string_view kApplicationLogKey = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\";
constexpr std::uint32_t kTypesSupported = 7;  // error, warning and information
// Two files separated by a semicolon. The %windir% in them is why the value is written as an
// expandable string.
constexpr std::string_view kEventMessageFile =
    "%windir%\\Microsoft.NET\\Framework\\v4.0.30319\\EventLogMessages.dll;"
    "%windir%\\Microsoft.NET\\Framework\\v2.0.50727\\EventLogMessages.dll";

std::string SourceKeyPath() { return std::string(kApplicationLogKey) + std::string(log::kEventSourceName); }

}  // namespace

bool RegisterEventLogSource() {
    const platform::RegistryKey machine = platform::RegistryKey::Root(platform::RegistryHive::localMachine);
    platform::RegistryKey existing;
    // Any key that opens counts as registered; its values are neither checked nor rewritten.
    if (machine.Open(SourceKeyPath(), platform::kKeyRead, existing) == platform::kErrorSuccess) return true;
    platform::RegistryKey source;
    if (machine.Create(SourceKeyPath(), platform::kKeySetValue, source) != platform::kErrorSuccess) {
        platform::WriteStderr("Failed to register EventLog entry\n");
        return false;
    }
    // Only the key decides success (see the header); its values are written best effort.
    source.SetValue("TypesSupported", platform::kRegDword, platform::DwordValueData(kTypesSupported)).ignore();
    source.SetValue("EventMessageFile", platform::kRegExpandSz, platform::TextValueData(kEventMessageFile)).ignore();
    source.Close().ignore();  // released either way
    platform::WriteStdout("EventLog registration success\n");
    return true;
}

void UnregisterEventLogSource() {
    const platform::RegistryKey machine = platform::RegistryKey::Root(platform::RegistryHive::localMachine);
    platform::RegistryKey source;
    if (machine.Open(SourceKeyPath(), platform::kKeyRead, source) != platform::kErrorSuccess) return;
    // The key was opened only to see that it exists; the delete goes by path from the root.
    source.Close().ignore();  // released either way
    machine.DeleteTree(SourceKeyPath()).ignore();  // best effort: the uninstall goes on either way
    platform::WriteStdout("EventLog unregistration done\n");
}

}  // namespace vdm::service
