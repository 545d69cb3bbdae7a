// Escaping of texts put inside a JSON string of an engine request: backspace, form feed, line
// feed, carriage return, tab, double quote and backslash become their two-character escapes. Other
// characters, other control characters included, pass unchanged, as the engine expects.
#pragma once

#include <string>
#include <string_view>

namespace vdm::service {

std::string EscapeForJsonString(std::string_view utf8);

}  // namespace vdm::service
