// A system result code (an HRESULT) as the naming steps log it: its 32 bits in lower-case
// hexadecimal without a prefix, e.g. "80040154".
#pragma once

#include <charconv>
#include <cstdint>
#include <string>

namespace vdm::service {

inline std::string ResultCodeText(std::int32_t code) {
    char digits[8];
    const auto [end, error] = std::to_chars(digits, digits + sizeof digits, static_cast<std::uint32_t>(code), 16);
    static_cast<void>(error);  // eight digits always fit
    return std::string(digits, end);
}

}  // namespace vdm::service
