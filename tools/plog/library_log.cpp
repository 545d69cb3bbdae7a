/*
 * Passes library messages on to the manager's Log and caps the level asked of libraries at 9.
 */
#include "tools/plog/library_log.h"

#include <algorithm>

#include "tools/plog/log.h"

namespace vdm::plog {

void LogLibraryMessage(std::int32_t severity, std::string_view utf8Text) noexcept { Log(severity, utf8Text); }

std::int32_t LibraryLogSeverity() noexcept { return std::min(GetSeverity(), kNeverWritten - 1); }

}  // namespace vdm::plog
