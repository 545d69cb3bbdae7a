/*
 * Takes the service's start options through the registry. The tool turns them into text and stores
 * it under the service's own key; the service reads it back as it starts, puts it behind the
 * manager's arguments and cuts the line into words. Since the cutting goes by blanks,
 * ServiceParametersText makes each option one word followed by a blank.
 */
#include "service/winservice/service_parameters.h"

#include <cstddef>
#include <cstdint>

#include "platform/core/process.h"
#include "platform/registry/registry.h"
#include "platform/core/system_error.h"
#include "platform/core/text.h"
#include "service/winservice/service_identity.h"

namespace vdm::service {

namespace {

constexpr std::string_view kServicesKey = "SYSTEM\\CurrentControlSet\\Services";
constexpr std::string_view kParametersValue = "Parameters";
constexpr std::string_view kSeparators = " \n\r\t";
constexpr int kMostVerboseOptions = 5;

std::string_view Trimmed(std::string_view text) {
    const std::size_t first = text.find_first_not_of(kSeparators);
    if (first == std::string_view::npos) return {};
    const std::size_t last = text.find_last_not_of(kSeparators);
    return text.substr(first, last - first + 1);
}

// Opens Services, then the service's key in it, as two steps.
bool OpenServiceKey(std::string_view serviceName, std::uint32_t access, platform::RegistryKey& key) {
    platform::RegistryKey services;
    if (platform::RegistryKey::Root(platform::RegistryHive::localMachine).Open(kServicesKey, access, services) !=
        platform::kErrorSuccess) {
        return false;
    }
    return services.Open(serviceName, access, key) == platform::kErrorSuccess;
}

}  // namespace

std::string ServiceParametersText(int verboseOptions, bool eventLog) {
    std::string text;
    // Two options with the event log give "-vv --event-log "; a count below 1 or above 5 adds no
    // -v word.
    if (verboseOptions >= 1 && verboseOptions <= kMostVerboseOptions) {
        text = "-" + std::string(static_cast<std::size_t>(verboseOptions), 'v') + " ";
    }
    if (eventLog) text += "--event-log ";
    return text;
}

std::string ServiceCommandLine(std::span<const std::string> arguments, std::string_view storedParameters) {
    std::string line;
    for (const std::string& argument : arguments) line.append(argument).append(" ");
    line.append(storedParameters);
    if (line.empty() || line.back() != ' ') line.push_back(' ');
    return line;
}

std::vector<std::string> SplitServiceCommandLine(std::string_view commandLine) {
    std::string text(Trimmed(commandLine));
    // The added blank ends the last word too, so find succeeds in each round and blank + 1 stays
    // within rest. A line of separators only becomes " " and gives one empty word.
    text.push_back(' ');
    std::vector<std::string> words;
    std::string_view rest = text;
    while (!rest.empty()) {
        const std::size_t blank = rest.find(' ');
        // Only a blank ends a word, and quotes have no meaning: "a\tb c" gives "a\tb" and "c".
        words.emplace_back(rest.substr(0, blank));
        rest.remove_prefix(blank + 1);
        const std::size_t next = rest.find_first_not_of(kSeparators);
        rest.remove_prefix(next == std::string_view::npos ? rest.size() : next);
    }
    return words;
}

std::string ServiceBinaryPath() {
    // The quotes keep a path with blanks in one piece; the option stands outside them to arrive as
    // an argument.
    return "\"" + platform::ExecutablePath().string() + "\" " + std::string(kServiceOption);
}

void WriteStoredParameters(std::string_view serviceName, std::string_view text) {
    platform::RegistryKey key;
    // The key is opened, not created, so the service must be registered before its parameters can
    // be stored.
    if (!OpenServiceKey(serviceName, platform::kKeyAllAccess, key)) return;
    // Failures are not reported (service_parameters.h): the service then starts without them.
    if (text.empty()) {
        key.DeleteValue(kParametersValue).ignore();
    } else {
        key.SetValue(kParametersValue, platform::kRegSz, platform::TextValueData(text)).ignore();
    }
}

std::string ReadStoredParameters(std::string_view serviceName) {
    platform::RegistryKey key;
    if (!OpenServiceKey(serviceName, platform::kKeyRead, key)) return {};
    std::uint32_t type = 0;
    std::uint32_t size = 0;
    // Passing no buffer asks for the size alone; the bytes are fetched by the second query.
    if (key.QueryValue(kParametersValue, &type, nullptr, &size) != platform::kErrorSuccess) return {};
    std::vector<std::byte> data(size);
    if (size > 0 && key.QueryValue(kParametersValue, &type, data.data(), &size) != platform::kErrorSuccess) return {};
    data.resize(size);
    std::u16string wide;
    // Units are stored low byte first: 2D 00 76 00 becomes "-v". An odd last byte is dropped.
    for (std::size_t index = 0; index + 1 < data.size(); index += 2) {
        wide.push_back(static_cast<char16_t>(std::to_integer<unsigned>(data[index]) |
                                             (std::to_integer<unsigned>(data[index + 1]) << 8)));
    }
    // The stored length counts the terminating null when there is one.
    if (!wide.empty() && wide.back() == u'\0') wide.pop_back();
    return platform::ToUtf8(wide);
}

}  // namespace vdm::service
