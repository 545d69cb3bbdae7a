// Escaping of texts put inside a JSON string of an engine request: backspace, form feed, line
// feed, carriage return, tab, double quote and backslash become their two-character escapes, the
// other control characters (below U+0020) \u00XX, so that the request stays valid JSON. Every
// other byte (UTF-8 included) passes unchanged.
#pragma once

#include <string>
#include <string_view>

namespace vdm::service {

std::string EscapeForJsonString(std::string_view utf8);

}  // namespace vdm::service
