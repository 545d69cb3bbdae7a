// How a template value is written in each place of an HTML page it can stand in.
//
// Threads: plain functions; any thread.
#pragma once

#include <string>
#include <string_view>

#include "tools/ginutils/template_value.h"

namespace vdm::ginutils {

// HTML text and quoted attribute values: & < > " ' as character references.
std::string EscapeHtml(std::string_view text);

// A JavaScript value inside <script>: JSON, with <, >, & and U+2028/U+2029 as \u escapes so that
// no value can close the element or end a line; invalid UTF-8 becomes U+FFFD.
std::string ScriptValue(const TemplateValue& value);

// The JSON string of `text` with the same escapes.
std::string ScriptString(std::string_view text);

// A value inside <style>: only letters, digits, blanks and # . , % - _ pass; anything else gives
// kUnsafeValue.
std::string StyleValue(std::string_view text);

// A URL at the start of an href/src-like attribute: relative, or http(s)/mailto; anything else
// gives "#" + kUnsafeValue. Escaped as HTML afterwards by the caller.
std::string FilterUrl(std::string_view url);

// What stands in for a value refused where it stands.
inline constexpr std::string_view kUnsafeValue = "ZunsafeZ";

}  // namespace vdm::ginutils
