// UTF-8 <-> UTF-16 for the Windows layer: core code speaks UTF-8, Win32 speaks UTF-16.
#pragma once

#include <string>
#include <string_view>

namespace vdm::platform {

// Invalid sequences become U+FFFD; neither function throws beyond std::bad_alloc.
std::wstring ToUtf16(std::string_view utf8);
std::string ToUtf8(std::wstring_view utf16);

}  // namespace vdm::platform
