// What the pages see in place of a stored secret that is set: U+2463, "password hidden", U+2463,
// 21 bytes of UTF-8. Compared byte for byte.
#pragma once

#include <string_view>

namespace vdm::crypto {

inline constexpr std::string_view kHiddenSecretPlaceholder = "\xE2\x91\xA3password hidden\xE2\x91\xA3";
static_assert(kHiddenSecretPlaceholder.size() == 21);

}  // namespace vdm::crypto
