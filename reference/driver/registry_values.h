// Typed reads and writes of registry values in the forms the device tree uses: REG_SZ and
// REG_MULTI_SZ as UTF-8 texts (stored UTF-16LE), REG_DWORD as a number.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/registry.h"

namespace vdm::vaudiod {

std::optional<std::string> ReadString(const platform::RegistryKey& key, std::string_view subKey, std::string_view name);
std::optional<std::vector<std::string>> ReadMultiString(const platform::RegistryKey& key, std::string_view subKey,
                                                        std::string_view name);
std::optional<std::uint32_t> ReadDword(const platform::RegistryKey& key, std::string_view subKey,
                                       std::string_view name);

platform::SystemError WriteString(const platform::RegistryKey& key, std::string_view name, std::string_view text);
platform::SystemError WriteMultiString(const platform::RegistryKey& key, std::string_view name,
                                       const std::vector<std::string>& texts);
platform::SystemError WriteDword(const platform::RegistryKey& key, std::string_view name, std::uint32_t value);

// The names of the subkeys of `key`, in enumeration order.
std::vector<std::string> SubKeyNames(const platform::RegistryKey& key);

}  // namespace vdm::vaudiod
