// Value types by name and the text forms of value data, as the registry command line writes and
// reads them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vdm::reg {

// "REG_SZ" -> 1 (without regard to case); nothing for a name the tool cannot store.
std::optional<std::uint32_t> TypeFromName(std::string_view name);
// 1 -> "REG_SZ"; a type without a name is "REG_UNKNOWN".
std::string TypeName(std::uint32_t type);

// The data for /d: texts as UTF-16LE with their terminating null, REG_MULTI_SZ items split at
// "\0" (an empty item is refused, but a "\0" at the end is allowed; "" is an empty list), numbers
// in decimal or 0x hexadecimal, binary as hex digits. Nothing when `text` does not fit the type.
std::optional<std::vector<std::byte>> ParseData(std::uint32_t type, std::string_view text);

// The data as a query prints it: the text up to its null, every REG_MULTI_SZ item joined by
// "\0" (empty ones included), numbers as 0x hexadecimal, anything else as upper-case hex digits.
std::string FormatData(std::uint32_t type, std::span<const std::byte> data);

// What /d must look like for `type`, for the message that refuses it.
std::string_view DataRule(std::uint32_t type);

}  // namespace vdm::reg
