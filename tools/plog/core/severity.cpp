/*
 * Turns a severity number into its printed name by indexing a fixed table, whose order must follow
 * the enumerators 0 to 10.
 */
#include "tools/plog/core/severity.h"

#include <array>

namespace vdm::log {

std::string_view SeverityName(int severity) noexcept {
    static constexpr std::array<std::string_view, 11> kNames = {
        "NONE", "FATAL", "ERROR", "WARN", "INFO", "VERB", "VERB2", "VERB3", "VERB4", "VERB5", "DEBUG"};
    if (severity < 0 || severity >= static_cast<int>(kNames.size())) return kNames[0];
    return kNames[static_cast<std::size_t>(severity)];
}

}  // namespace vdm::log
