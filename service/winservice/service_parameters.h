// The service's start options as stored beside its registration ("Parameters"), how the tool
// builds them from its command line, and how the service turns them back into words.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vdm::service {

// "-v " to "-vvvvv " for one to five verbose options (nothing for none or more than five), then
// "--event-log " when the event-log option was given.
std::string ServiceParametersText(int verboseOptions, bool eventLog);

// Each argument the service control manager passed followed by one blank, then the stored text,
// ending with a blank.
std::string ServiceCommandLine(std::span<const std::string> arguments, std::string_view storedParameters);

// The words of a service command line: leading and trailing blanks, tabs, line feeds and carriage
// returns go; the rest is cut at each blank, and the run of those characters after it is dropped.
std::vector<std::string> SplitServiceCommandLine(std::string_view commandLine);

// The command line registered for the service: the executable's path in double quotes, a blank,
// "--service".
std::string ServiceBinaryPath();

// HKLM\SYSTEM\CurrentControlSet\Services\<service>\"Parameters". Writing an empty text deletes the
// value; failures are not reported. Reading gives the stored text of its stored length (a missing
// terminating null is tolerated, the type is not checked), or "" when there is none.
void WriteStoredParameters(std::string_view serviceName, std::string_view text);
std::string ReadStoredParameters(std::string_view serviceName);

}  // namespace vdm::service
