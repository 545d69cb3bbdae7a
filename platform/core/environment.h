// The process environment, in UTF-8.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vdm::platform {

std::optional<std::string> GetEnv(std::string_view name);
// Both return false when the system refuses (invalid name, out of memory).
bool SetEnv(std::string_view name, std::string_view value);
bool UnsetEnv(std::string_view name);

}  // namespace vdm::platform
