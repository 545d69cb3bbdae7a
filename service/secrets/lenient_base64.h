// The service's base64 reader for stored secrets: it reads from the first character and stops at
// the first one outside the alphabet ("=" included), drops the bits that do not fill a byte, and
// never fails.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace vdm::service {

std::vector<std::uint8_t> DecodeBase64Leniently(std::string_view text);

}  // namespace vdm::service
