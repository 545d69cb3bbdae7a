// The bridge from the processing libraries' log into the manager's log. The catalogue that loads
// the libraries hands every message their log callback delivers to LogLibraryMessage.
//
// Threads: any thread, the libraries' own among them (see log.h).
#pragma once

#include <cstdint>
#include <string_view>

namespace vdm::plog {

// Writes a library's message at the library's own severity number, the text as it is (never read
// as a format): the manager's rules apply (DEBUG and anything above the threshold dropped, 0 always
// written, numbers outside the scale named "NONE").
void LogLibraryMessage(std::int32_t severity, std::string_view utf8Text) noexcept;

// The severity a library is told to log up to: the manager's threshold, but never DEBUG, which the
// manager drops (0 before the log is set up).
std::int32_t LibraryLogSeverity() noexcept;

}  // namespace vdm::plog
