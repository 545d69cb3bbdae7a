// UTF-8 <-> UTF-16 for data whose stored form is UTF-16 (registry strings, for one). Core code
// keeps UTF-8; these convert at the edge. Invalid input never fails: each ill-formed part becomes
// U+FFFD (an unpaired surrogate on the way to UTF-8, a maximal ill-formed subsequence on the way
// from UTF-8, as the Unicode standard recommends).
#pragma once

#include <string>
#include <string_view>

namespace vdm::platform {

std::string ToUtf8(std::u16string_view utf16);
std::u16string FromUtf8(std::string_view utf8);

}  // namespace vdm::platform
