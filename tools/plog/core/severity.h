// The severity scale shared by the service, the manager and the engine's log callback.
#pragma once

#include <string_view>

namespace vdm::log {

// A record passes a logger when its number is not above the logger's maximum; 0 always passes.
enum class Severity : int {
    none = 0,
    fatal = 1,
    error = 2,
    warn = 3,
    info = 4,
    verb = 5,
    verb2 = 6,
    verb3 = 7,
    verb4 = 8,
    verb5 = 9,
    debug = 10,
};

// The name printed in log lines; "NONE" for 0 and for any number outside the scale.
std::string_view SeverityName(int severity) noexcept;
inline std::string_view SeverityName(Severity severity) noexcept {
    return SeverityName(static_cast<int>(severity));
}

// The maximum severity that -v given `verboseCount` times selects.
constexpr int MaxSeverityForVerbosity(int verboseCount) noexcept { return 4 + verboseCount; }

}  // namespace vdm::log
